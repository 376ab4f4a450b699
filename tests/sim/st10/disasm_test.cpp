// The disassembler against the C166 instruction vectors (every instruction
// and addressing mode, with its A166 text), and its treatment of what does
// not decode.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sim/st10/disasm.h"

namespace sim::st10 {
namespace {

// The lines of tests/data/c166_vectors.tsv without its head comment (bytes
// in memory order, TAB, A166 text), one program placed from 0C000h.
constexpr const char* kVectors = R"(00 68	ADD R6, R8
00 3E	add r3,r14
08 7A	ADD R7, [R2]
08 5C	ADD R5, [R0+]
08 23	ADD R2, #3
06 FC 16 21	ADD R12, #2116h
06 07 51 D1	ADD MDL, #0D151h
02 00 C6 8E	ADD DPP0, 8EC6h
02 F4 24 F0	ADD R4, XPERCON
04 0A 0A 3E	ADD 3E0Ah, STKOV
04 06 F2 C1	add 0c1f2h,mdh
01 FD	ADDB RH7, RH6
01 D4	ADDB RH6, RL2
09 78	ADDB RH3, [R0]
09 AE	addb rl5, [r2+]
09 A4	ADDB RL5, #4
07 D8 BD 00	ADDB S0CON, #0BDh
07 D7 22 00	ADDB WDTCON, #22h
03 FD 54 8C	ADDB RH6, 8C54h
03 F9 0C FE	ADDB RH4, MDH
05 03 3C 0E	ADDB 0E3Ch, DPP3
05 F2 3C 67	ADDB 673Ch, RL1
10 78	ADDC R7, R8
10 82	ADDC R8, R2
18 EB	ADDC R14, [R3]
18 EE	ADDC R14, [R2+]
18 F4	ADDC R15, #4
16 E2 F9 19	ADDC P3, #19F9h
16 E3 A1 47	ADDC DP3, #47A1h
12 F4 16 FE	ADDC R4, STKUN
12 F4 1C 5D	ADDC R4, 5D1Ch
14 FC 02 EA	ADDC 0EA02h, R12
14 FE 14 FE	ADDC STKOV, R14
11 FC	ADDCB RH7, RL6
11 DF	ADDCB RH6, RH7
19 BA	ADDCB RH5, [R2]
19 2E	ADDCB RL1, [R2+]
19 E7	ADDCB RL7, #7
17 FD AE 00	ADDCB RH6, #0AEh
17 5A 32 00	ADDCB S0BG, #32h
13 D6 D4 8E	addcb tfr, 8ed4h
13 F3 6D 9E	ADDCB RH1, 9E6Dh
15 F0 96 CA	ADDCB 0CA96h, RL0
15 B6 7E 9F	addcb 9f7eh, s0tic
20 72	SUB R7, R2
20 86	SUB R8, R6
28 7B	SUB R7,[R3]
28 4E	SUB R4, [R2+]
28 54	SUB R5, #4
26 F8 91 93	SUB R8, #9391h
26 01 E6 CC	SUB DPP1,#0CCE6h
22 F6 28 D8	SUB R6, 0D828h
22 F6 7E F0	SUB R6,IDMANUF
24 F8 60 93	SUB 9360h,R8
24 58 C4 A7	SUB 0A7C4h,S0TBUF
21 A4	SUBB RL5, RL2
21 60	SUBB RL3, RL0
29 6A	subb rl3, [r2]
29 9C	SUBB RH4, [R0+]
29 D4	SUBB RH6,#4
27 86 0E 00	SUBB BUSCON0, #14
27 0B E2 00	SUBB STKUN,#0E2h
23 89 67 E0	SUBB SYSCON,0E067h
23 59 D7 0A	SUBB S0RBUF, 0AD7h
25 02 A3 EF	SUBB 0EFA3h, DPP2
25 08 41 7A	SUBB 7A41h, CP
30 E2	SUBC R14, R2
30 A9	SUBC R10, R9
38 18	SUBC R1,[R0]
38 1E	SUBC R1, [R2+]
38 95	SUBC R9, #5
36 F7 A0 B4	SUBC R7, #0B4A0h
36 F6 3C 18	SUBC R6, #183Ch
32 F4 46 D2	SUBC R4, 0D246h
32 FA 7C F0	SUBC R10,IDCHIP
34 FA 6E 60	subc 606eh, r10
34 87 20 8F	SUBC 8F20h,MDC
31 2F	SUBCB RL1,RH7
31 FC	SUBCB RH7, RL6
39 CA	SUBCB RL6, [R2]
39 1D	SUBCB RH0, [R1+]
39 15	SUBCB RH0, #5
37 88 08 00	SUBCB PSW, #8
37 FD F9 00	SUBCB RH6, #0F9h
33 B7 92 E9	SUBCB S0RIC, 0E992h
33 F2 2F A5	subcb rl1,0a52fh
35 F6 0C FF	subcb buscon0, rl3
35 FD 82 9A	SUBCB 9A82h, RH6
40 C8	CMP R12,R8
40 99	CMP R9, R9
48 69	CMP R6, [R1]
48 0F	CMP R0, [R3+]
48 64	CMP R6, #4
46 09 0F 3B	CMP SP, #3B0Fh
46 B8 4B E1	CMP S0EIC, #0E14Bh
42 B7 B8 43	cmp s0ric, 43b8h
42 F0 7C 61	CMP R0, 617Ch
41 64	cmpb rl3, rl2
41 26	CMPB RL1, RL3
49 FB	CMPB RH7, [R3]
49 9E	CMPB RH4, [R2+]
49 56	CMPB RH2, #6
47 F5 FE 00	CMPB RH2,#254
47 B8 B4 00	CMPB S0EIC,#0B4h
43 FF 9A 6E	CMPB RH7, 6E9Ah
43 89 73 68	CMPB SYSCON,6873h
50 4A	XOR R4, R10
50 2B	XOR R2, R11
58 49	XOR R4,[R1]
58 9E	XOR R9, [R2+]
58 44	XOR R4,#4
56 5A 48 7C	XOR S0BG, #31816
56 F8 51 72	XOR R8, #29265
52 F9 8E 39	XOR R9, 398Eh
52 08 B0 E1	XOR CP, 0E1B0h
54 06 C4 3E	XOR 3EC4h,MDH
54 03 14 99	XOR 9914h, DPP3
51 11	xorb rh0, rh0
51 85	XORB RL4, RH2
59 F8	XORB RH7, [R0]
59 4D	XORB RL2, [R1+]
59 D6	XORB RH6, #6
57 FD 72 00	XORB RH6, #72h
57 59 7F 00	XORB S0RBUF, #127
53 F1 A7 AF	XORB RH0, 0AFA7h
53 01 45 51	XORB DPP1, 5145h
55 B6 A7 35	XORB 35A7h, S0TIC
55 02 CD 8D	XORB 8DCDh, DPP2
60 9E	AND R9, R14
60 D0	and r13, r0
68 C8	AND R12, [R0]
68 2F	AND R2, [R3+]
68 92	and r9,#2
66 E3 B9 D8	AND DP3, #0D8B9h
66 FA 15 C2	AND R10, #0C215h
62 FB BE 97	AND R11, 97BEh
62 86 DC 7F	AND BUSCON0, 7FDCh
64 0B EC 98	AND 98ECh, STKUN
64 FE 6C 65	AND 656Ch,R14
61 FF	ANDB RH7, RH7
61 B5	ANDB RH5,RH2
69 E8	ANDB RL7, [R0]
69 CE	ANDB RL6, [R2+]
69 E4	ANDB RL7, #4
67 FF BA 00	ANDB RH7, #0BAh
67 58 AE 00	ANDB S0TBUF, #174
63 F4 26 5A	andb rl2, 5a26h
63 E2 0B A8	ANDB P3, 0A80Bh
65 07 62 6A	ANDB 6A62h, MDL
65 D7 A4 20	ANDB 20A4h, WDTCON
70 1C	OR R1, R12
70 70	OR R7, R0
78 19	OR R1, [R1]
78 FE	OR R15, [R2+]
78 10	OR R1, #0
76 F0 1A E6	OR R0, #0E61Ah
76 D6 E3 7A	OR TFR, #7AE3h
72 88 C0 16	OR PSW, 16C0h
72 F9 8E 37	OR R9,378Eh
74 00 90 0E	OR 0E90h, DPP0
74 09 62 96	OR 9662h, SP
71 DA	ORB RH6,RL5
71 81	ORB RL4, RH0
79 6A	ORB RL3, [R2]
79 4F	ORB RL2,[R3+]
79 90	ORB RH4, #0
77 0A 30 00	ORB STKOV, #30h
77 87 35 00	ORB MDC, #35h
73 D8 EA E2	ORB S0CON, 0E2EAh
73 D8 B9 0B	ORB S0CON, 0BB9h
75 F7 FC 04	ORB 4FCh, RH3
75 F8 68 F3	ORB 0F368h, RL4
F0 72	mov r7,r2
F0 1C	MOV R1, R12
E0 2C	MOV R12, #2
E0 00	MOV R0, #0
E0 E1	MOV R1, #0Eh
E0 C9	mov r9, #12
E6 E2 88 E8	MOV P3,#59528
E6 FA 22 0D	MOV R10, #0D22h
E6 FD 55 BA	MOV R13, #0BA55h
E6 F7 3E 38	MOV R7, #383Eh
E6 D6 53 26	MOV TFR, #2653h
A8 1C	MOV R1, [R12]
A8 BF	MOV R11, [R15]
98 38	MOV R3,[R8+]
98 A8	MOV R10, [R8+]
B8 15	MOV [R5], R1
B8 A2	MOV [R2], R10
88 70	MOV [-R0], R7
88 7D	MOV [-R13], R7
C8 4F	mov [r4], [r15]
C8 6F	MOV [R6], [R15]
D8 0C	MOV [R0+], [R12]
D8 C2	MOV [R12+], [R2]
E8 C6	mov [r12], [r6+]
E8 FA	MOV [R15], [R10+]
D4 DF 2E BC	MOV R13, [R15 + #0BC2Eh]
D4 C4 EB A1	MOV R12, [R4+#0A1EBh]
D4 91 C5 C7	MOV R9, [R1+#0C7C5h]
D4 B1 5A 22	MOV R11, [R1+#225Ah]
C4 63 78 D9	MOV [R3+#55672], R6
C4 BF 7B D2	MOV [R15+#0D27Bh],R11
C4 58 6C A6	MOV [R8+#0A66Ch], R5
C4 0C 9F DC	mov [r12+#0dc9fh], r0
84 02 B4 FE	MOV [R2], S0BG
84 0C A4 4C	MOV [R12], 4CA4h
94 07 7C F0	MOV IDCHIP, [R7]
94 0E 9C 1A	MOV 1A9Ch, [R14]
F2 00 2A 4B	MOV DPP0, 4B2Ah
F2 F3 C4 FF	MOV R3,P3
F2 FB 28 1F	MOV R11, 1F28h
F2 0B CC DA	MOV STKUN, 0DACCh
F2 FB C6 FF	MOV R11, DP3
F6 08 D0 E5	MOV 0E5D0h, CP
F6 B6 02 A8	MOV 0A802h, S0TIC
F6 F0 E8 76	MOV 76E8h, R0
F6 F2 6E 7C	MOV 7C6Eh, R2
F6 09 7A 29	MOV 297Ah, SP
F1 9D	MOVB RH4, RH6
F1 68	MOVB RL3, RL4
E1 E7	MOVB RH3, #0Eh
E1 83	MOVB RH1, #8
E1 7A	MOVB RL5, #7
E1 7B	MOVB RH5, #7
E7 F1 D7 00	MOVB RH0, #0D7h
E7 F7 B9 00	MOVB RH3, #0B9h
E7 F8 A8 00	MOVB RL4, #0A8h
E7 F7 DF 00	movb rh3, #0dfh
E7 B8 30 00	MOVB S0EIC, #30h
A9 F7	MOVB RH7, [R7]
A9 09	MOVB RL0, [R9]
99 E1	MOVB RL7, [R1+]
99 47	MOVB RL2, [R7+]
B9 F1	MOVB [R1], RH7
B9 66	MOVB [R6], RL3
89 4D	movb [-r13], rl2
89 54	MOVB [-R4], RH2
C9 15	MOVB [R1], [R5]
C9 88	MOVB [R8], [R8]
D9 12	MOVB [R1+], [R2]
D9 46	MOVB [R4+], [R6]
E9 EE	MOVB [R14], [R14+]
E9 2C	MOVB [R2],[R12+]
F4 20 26 80	MOVB RL1, [R0+#8026h]
F4 E1 BE 60	MOVB RL7, [R1+#60BEh]
F4 58 2D CB	MOVB RH2, [R8+#0CB2Dh]
F4 8F 87 37	MOVB RL4, [R15+#3787h]
E4 3A 01 8B	MOVB [R10+#8B01h], RH1
E4 26 C9 57	MOVB [R6+#57C9h], RL1
E4 F1 B8 88	MOVB [R1+#88B8h], RH7
E4 DA 15 E8	MOVB [R10 + #0E815h], RH6
A4 01 12 FF	MOVB [R1], SYSCON
A4 0A 14 CE	MOVB [R10], 0CE14h
B4 0F FC 45	MOVB 45FCh, [R15]
B4 0F B2 FE	MOVB S0RBUF, [R15]
F3 59 03 9A	movb s0rbuf, 9a03h
F3 58 B0 C8	MOVB S0TBUF,0C8B0h
F3 FB 6F B9	MOVB RH5, 0B96Fh
F3 F3 12 7F	MOVB RH1, 7F12h
F3 FA 10 FE	MOVB RL5,CP
F7 FD BB 50	movb 50bbh, rh6
F7 B7 5C AA	MOVB 0AA5Ch,S0RIC
F7 D7 C1 B0	MOVB 0B0C1h, WDTCON
F7 F4 DD A2	movb 0a2ddh, rl2
F7 88 11 07	MOVB 711h, PSW
C0 64	MOVBZ R4,RL3
C0 A2	MOVBZ R2, RL5
D0 57	MOVBS R7, RH2
D0 B4	movbs r4, rh5
C2 03 FF 4C	MOVBZ DPP3, 4CFFh
C2 07 7B A6	MOVBZ MDL, 0A67Bh
C2 02 5E 3A	MOVBZ DPP2, 3A5Eh
C2 FC 38 B3	MOVBZ R12, 0B338h
D2 F2 2F 60	movbs r2, 602fh
D2 89 84 6D	MOVBS SYSCON,6D84h
D2 01 40 BB	MOVBS DPP1,0BB40h
D2 F2 64 71	MOVBS R2, 7164h
C5 F2 02 FE	MOVBZ DPP1, RL1
C5 E3 24 45	MOVBZ 4524h, DP3
C5 F2 C6 89	MOVBZ 89C6h, RL1
C5 F8 C2 CB	MOVBZ 0CBC2h,RL4
D5 FB 00 A4	MOVBS 0A400h, RH5
D5 06 8C 9F	MOVBS 9F8Ch, MDH
D5 F2 A0 DF	MOVBS 0DFA0h, RL1
D5 F1 04 CD	MOVBS 0CD04h, RH0
80 B2	CMPI1 R2, #0Bh
80 DA	CMPI1 R10, #0Dh
86 F3 C4 D9	CMPI1 R3, #0D9C4h
86 F9 02 AE	CMPI1 R9, #0AE02h
82 F0 D4 DB	CMPI1 R0, 0DBD4h
82 FA 54 27	CMPI1 R10,2754h
90 2E	CMPI2 R14, #2
90 35	CMPI2 R5, #3
96 F4 4A 80	CMPI2 R4, #804Ah
96 FD 2B 67	CMPI2 R13, #672Bh
92 F3 10 FF	CMPI2 R3,PSW
92 F5 C4 62	CMPI2 R5, 62C4h
A0 0E	cmpd1 r14, #0
A0 74	cmpd1 r4, #7
A6 F9 37 02	CMPD1 R9, #237h
A6 F8 7F 29	CMPD1 R8, #297Fh
A2 FA B0 FE	CMPD1 R10, S0TBUF
A2 FD AC BE	CMPD1 R13, 0BEACh
B0 87	CMPD2 R7, #8
B0 08	CMPD2 R8, #0
B6 F2 AB E7	CMPD2 R2, #0E7ABh
B6 FA 2B BA	CMPD2 R10, #0BA2Bh
B2 FE BC 57	CMPD2 R14, 57BCh
B2 F0 6E FF	CMPD2 R0, S0RIC
81 E0	NEG R14
81 70	NEG R7
91 B0	CPL R11
91 50	CPL R5
A1 50	NEGB RH2
A1 60	NEGB RL3
B1 F0	CPLB RH7
B1 90	CPLB RH4
0B 3A	MUL R3, R10
0B 95	MUL R9, R5
1B CF	MULU R12, R15
1B C3	MULU R12, R3
2B EC	PRIOR R14, R12
2B 10	PRIOR R1, R0
4B 00	DIV R0
4B 22	DIV R2
5B 11	DIVU R1
5B 55	DIVU R5
6B DD	DIVL R13
6B 99	DIVL R9
7B AA	DIVLU R10
7B 55	DIVLU R5
0C A2	ROL R10, R2
0C 8A	rol r8, r10
1C 42	ROL R2, #4
1C 6B	ROL R11, #6
1C 18	rol r8, #1
1C 37	ROL R7, #3
2C 90	ROR R9, R0
2C 0C	ROR R0, R12
3C 8B	ROR R11, #8
3C A0	ROR R0, #10
3C 54	ROR R4, #5
3C 3C	ROR R12, #3
4C 4A	SHL R4, R10
4C 71	SHL R7, R1
5C BA	SHL R10,#11
5C 43	SHL R3, #4
5C EE	SHL R14, #14
5C D8	SHL R8, #13
6C 09	SHR R0, R9
6C 99	SHR R9, R9
7C BC	SHR R12, #11
7C 80	SHR R0,#8
7C 39	shr r9, #3
7C 6D	SHR R13, #6
AC 29	ashr r2, r9
AC 9F	ASHR R9, R15
BC 66	ASHR R6, #6
BC 88	ASHR R8, #8
BC C8	ashr r8, #12
BC 98	ASHR R8, #9
9E 0E	BCLR 0FD1Ch.9
4E D6	BCLR TFR.4
EE 55	BCLR 0FDAAh.14
CE B8	BCLR S0EIC.12
8E 53	BCLR 0FDA6h.8
3E B7	BCLR S0RIC.3
FE F1	BCLR R1.15
0E 10	BCLR 0FD20h.0
BE 88	BCLR IEN
BE E3	BCLR DP3.11
DE F1	BCLR R1.13
6E B6	BCLR S0TIE
1E 08	BCLR 0FD10h.1
5E 89	BCLR SYSCON.5
6E D7	bclr wdtcon.6
AE 88	BCLR PSW.10
7E 87	BCLR MDC.7
6E 88	BCLR USR0
FE F4	bclr r4.15
2E 86	BCLR BUSCON0.2
8F 2C	BSET 0FD58h.8
4F 87	BSET MDRIU
5F E2	BSET P3.5
FF B6	BSET S0TIC.15
0F D8	BSET S0CON.0
CF E3	bset dp3.12
7F B8	BSET S0EIR
4F 6E	BSET 0FDDCh.4
9F FB	bset r11.9
EF F5	bset r5.14
AF 67	BSET 0FDCEh.10
BF D6	BSET TFR.11
3F FD	BSET R13.3
5F 88	bset mulip
7F F1	BSET R1.7
1F FB	BSET R11.1
2F FE	BSET R14.2
DF 52	BSET 0FDA4h.13
8F B6	BSET S0TIC.8
9F F9	BSET R9.9
4A FA B6 D7	BMOV S0TIR, R10.13
4A D8 89 E8	BMOV SYSCON.8, S0CON.14
4A 50 B8 92	BMOV S0EIC.2, 0FDA0h.9
4A 44 F3 BF	BMOV R3.15, 0FD88h.11
4A 7B B6 77	BMOV S0TIR,0FDF6h.7
3A 87 F0 45	BMOVN R0.5, MDRIU
3A 88 B6 66	BMOVN S0TIE, USR0
3A E2 F7 13	BMOVN R7.3, P3.1
3A 88 D7 B6	BMOVN WDTCON.6, IEN
3A 87 F2 A0	BMOVN R2.0, MDC.10
6A FD F3 C4	BAND R3.4, R13.12
6A F4 88 3B	band psw.11, r4.3
6A E2 86 50	BAND BUSCON0.0, P3.5
6A B6 14 2E	BAND 0FD28h.14, S0TIC.2
6A F2 24 4A	BAND 0FD48h.10, R2.4
5A B8 89 76	BOR SYSCON.6, S0EIR
5A F8 B8 D8	BOR S0EIC.8, R8.13
5A B7 73 6C	BOR 0FDE6h.12, S0RIE
5A E3 D8 1F	BOR S0R, DP3.1
5A 88 F0 F9	BOR R0.9, PSW.15
7A FD 56 D7	BXOR 0FDACh.7, R13.13
7A 87 F6 6C	BXOR R6.12, MDC.6
7A 0B B7 87	BXOR S0RIR, 0FD16h.8
7A 5F FD 1F	bxor r13.15, 0fdbeh.1
7A B7 D8 04	BXOR S0REN, S0RIC.0
2A 88 F1 5B	BCMP R1.11, MULIP
2A 86 D7 73	BCMP WDTCON.3, BUSCON0.7
2A B6 F9 69	BCMP R9.9, S0TIE
2A D6 D8 A5	BCMP S0CON.5, TFR.10
2A 72 3B 2E	BCMP 0FD76h.14, 0FDE4h.2
0A F9 3C 00	BFLDL R9, #60, #0
0A FE A3 A2	BFLDL R14, #163, #0A2h
0A B8 34 78	BFLDL S0EIC, #34h, #78h
0A 88 14 10	BFLDL PSW, #14h, #10h
0A F6 C9 C1	BFLDL R6, #0C9h, #0C1h
1A 89 25 2F	BFLDH SYSCON, #2Fh, #25h
1A FC 44 4F	BFLDH R12, #4Fh, #44h
1A E2 A0 EC	BFLDH P3, #0ECh, #0A0h
1A 7A 80 85	bfldh 0fdf4h, #85h, #80h
1A 0E 40 64	bfldh 0fd1ch, #64h, #40h
BD 19	JMPR cc_SLE, 0C55Ch
7D 81	JMPR cc_NN, 0C42Eh
9D 79	JMPR cc_NC, 0C620h
0D 64	jmpr cc_uc, 0c5f8h
2D 66	JMPR cc_Z, 0C5FEh
8D E7	JMPR cc_ULT, 0C502h
4D BD	jmpr cc_v,0c4b0h
6D 8B	JMPR cc_N,0C44Eh
AD 48	jmpr cc_sgt, 0c5cah
1D FE	JMPR cc_NET, 0C538h
ED D1	JMPR cc_UGT, 0C4E0h
DD AA	JMPR cc_SGE, 0C494h
3D 5E	JMPR cc_NZ, 0C5FEh
CD 01	JMPR cc_SLT, 0C546h
7D 42	JMPR cc_NN, 0C5CAh
8D F9	JMPR cc_ULT, 0C53Ah
1D 01	JMPR cc_NET, 0C54Ch
2D 76	JMPR cc_EQ, 0C638h
BB B4	CALLR 0C4B6h
BB 97	CALLR 0C47Eh
BB 54	CALLR 0C5FAh
BB 86	CALLR 0C460h
BB 37	CALLR 0C5C4h
8A F0 7B 40	JB R0.4, 0C650h
8A E3 2E A0	JB DP3.10, 0C5BAh
8A F8 7F 40	JB R8.4, 0C660h
8A F6 7F 90	JB R6.9, 0C664h
8A 87 60 10	JB MDC.1, 0C62Ah
9A 65 26 60	JNB 0FDCAh.6, 0C5BAh
9A 18 79 00	JNB 0FD30h.0, 0C664h
9A 4E 8B F0	JNB 0FD9Ch.15, 0C48Ch
9A F7 5E 50	jnb r7.5, 0c636h
9A 10 FF C0	JNB 0FD20h.12,0C57Ch
AA 48 45 20	JBC 0FD90h.2, 0C60Ch
AA 03 92 80	JBC 0FD06h.8, 0C4AAh
AA B7 10 30	JBC S0RIC.3,0C5AAh
AA 86 7F D0	JBC BUSCON0.13, 0C68Ch
BA 87 74 40	JNBS MDRIU, 0C67Ah
BA B6 80 70	JNBS S0TIC.7, 0C496h
BA 79 FE B0	JNBS 0FDF2h.11, 0C596h
BA D8 57 E0	JNBS S0CON.14, 0C64Ch
EA D0 F0 03	JMPA cc_SGE,3F0h
EA 40 E4 22	jmpa cc_v, 22e4h
EA 10 64 B7	JMPA cc_NET, 0B764h
EA F0 82 A5	JMPA cc_ULE, 0A582h
EA C0 7E 82	JMPA cc_SLT,827Eh
EA 00 CE 4A	JMPA cc_UC, 4ACEh
EA A0 E6 D2	JMPA cc_SGT, 0D2E6h
EA B0 B6 71	JMPA cc_SLE, 71B6h
EA 90 B0 2C	JMPA cc_NC,2CB0h
EA E0 8C 77	JMPA cc_UGT, 778Ch
CA 30 1A A2	CALLA cc_NZ, 0A21Ah
CA 80 CE 70	CALLA cc_ULT, 70CEh
CA 60 B4 61	CALLA cc_N, 61B4h
CA 50 B8 C4	CALLA cc_NV, 0C4B8h
CA 70 DE A8	calla cc_nn,0a8deh
CA 20 D6 E6	CALLA cc_Z,0E6D6h
CA A0 7E FE	CALLA cc_SGT, 0FE7Eh
CA 70 70 21	CALLA cc_NN, 2170h
9C 22	JMPI cc_EQ, [R2]
9C 12	JMPI cc_NET, [R2]
9C CC	JMPI cc_SLT, [R12]
9C 00	jmpi cc_uc,[r0]
9C 43	JMPI cc_V, [R3]
9C 9C	JMPI cc_NC, [R12]
9C EF	JMPI cc_UGT, [R15]
9C 8B	JMPI cc_C, [R11]
AB 30	CALLI cc_NE, [R0]
AB 56	CALLI cc_NV,[R6]
AB B8	calli cc_sle, [r8]
AB D8	CALLI cc_SGE, [R8]
AB F1	CALLI cc_ULE, [R1]
FA 03 70 9A	JMPS 3, 9A70h
FA 7E 54 EE	JMPS 7Eh, 0EE54h
FA D4 34 83	jmps 0d4h, 8334h
FA C1 B4 A1	JMPS 0C1h, 0A1B4h
DA D1 A4 28	CALLS 0D1h, 28A4h
DA E2 FE C0	calls 0e2h, 0c0feh
DA B9 C6 FE	CALLS 0B9h, 0FEC6h
DA D8 D0 E1	CALLS 0D8h, 0E1D0h
E2 FE 24 23	PCALL R14, 2324h
E2 F0 C4 9B	PCALL R0, 9BC4h
E2 0A 3E 92	PCALL STKOV, 923Eh
E2 FC 92 F0	PCALL R12, 0F092h
E2 86 52 14	PCALL BUSCON0,1452h
9B 42	TRAP #21h
9B 62	TRAP #49
9B 0A	TRAP #5
9B 80	trap #40h
9B E4	TRAP #72h
EB 5A	RETP S0BG
EB F5	RETP R5
EB 87	RETP MDC
EB D8	RETP S0CON
EC F7	PUSH R7
EC 59	PUSH S0RBUF
EC D6	PUSH TFR
EC 88	PUSH PSW
EC FA	PUSH R10
FC 03	POP DPP3
FC F5	POP R5
FC FA	POP R10
FC B7	POP S0RIC
FC 5A	POP S0BG
C6 F3 EB 46	scxt r3, #46ebh
C6 58 DF 2E	SCXT S0TBUF, #11999
C6 FE 28 4A	SCXT R14, #4A28h
C6 F5 46 EF	SCXT R5,#61254
D6 E2 A6 C0	SCXT P3, 0C0A6h
D6 06 52 B5	SCXT MDH, 0B552h
D6 FA 7E F0	SCXT R10, IDMANUF
D6 F5 6C FF	SCXT R5, S0TIC
CB 00	RET
DB 00	RETS
FB 88	RETI
CC 00	NOP
B7 48 B7 B7	SRST
87 78 87 87	IDLE
97 68 97 97	PWRDN
A7 58 A7 A7	srvwdt
A5 5A A5 A5	DISWDT
B5 4A B5 B5	einit
D1 00	ATOMIC #1
D1 A0	EXTR #3
DC 38	EXTS R8, #4
DC 1C	EXTS R12, #2
DC 24	EXTS R4, #3
DC 13	EXTS R3, #2
D7 10 59 00	EXTS #59h, #2
D7 30 F2 00	exts #0f2h, #4
D7 30 8E 00	EXTS #8Eh, #4
D7 30 37 00	EXTS #37h, #4
DC 5A	EXTP R10, #2
DC 78	extp r8, #4
DC 5F	EXTP R15, #2
DC 5E	EXTP R14, #2
D7 40 1B 03	EXTP #795, #1
D7 40 0C 02	EXTP #524, #1
D7 50 4A 00	EXTP #74, #2
D7 70 33 02	EXTP #233h, #4
DC 9C	EXTSR R12, #2
DC 90	extsr r0, #2
DC B3	EXTSR R3, #4
DC 94	extsr r4, #2
D7 B0 F8 00	EXTSR #0F8h, #4
D7 B0 4F 00	EXTSR #79, #4
D7 A0 B0 00	EXTSR #176, #3
D7 A0 FC 00	EXTSR #252, #3
DC FC	EXTPR R12,#4
DC D5	EXTPR R5, #2
DC D4	EXTPR R4, #2
DC DC	EXTPR R12,#2
D7 E0 77 02	EXTPR #277h, #3
D7 C0 3D 03	EXTPR #33Dh, #1
D7 E0 22 02	EXTPR #546, #3
D7 C0 CE 03	EXTPR #3CEh, #1)";

// The names of the bits that have one, as word.bit.
const std::map<std::string, std::string> kBitNames = {
    {"S0RIR", "S0RIC.7"}, {"S0TIR", "S0TIC.7"}, {"S0RIE", "S0RIC.6"}, {"S0TIE", "S0TIC.6"},
    {"S0EIR", "S0EIC.7"}, {"S0REN", "S0CON.4"}, {"S0R", "S0CON.15"},  {"IEN", "PSW.11"},
    {"USR0", "PSW.6"},    {"MULIP", "PSW.5"},   {"MDRIU", "MDC.4"},
};
// Two spellings of one condition code: the vectors have 2Dh as the first byte of both JMPR cc_Z
// and JMPR cc_EQ. The keys are in upper case because Normalise looks them up after it has raised
// the case, and each pair maps one way so that both texts end at the same spelling.
const std::map<std::string, std::string> kConditionAliases = {
    {"CC_EQ", "CC_Z"}, {"CC_NE", "CC_NZ"}, {"CC_ULT", "CC_C"}, {"CC_UGE", "CC_NC"}};

// The underscore counts as part of a word, so a name such as CC_Z stays in one piece. The cast is
// needed because std::isalnum is undefined for a negative char.
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Numbers (decimal, or hex with a trailing H) in an upper-case operand as
// decimal values; anything else is kept as it is.
std::string NumbersAsDecimal(const std::string& operand) {
  // The scan copies characters until a number starts, takes the whole word from there, and goes on
  // behind it. Brackets, signs, dots and # pass through unchanged, so [R15+#0BC2EH] becomes
  // [R15+#48174].
  std::string out;
  for (size_t i = 0; i < operand.size();) {
    // A digit starts a number only at the beginning of a word. The 12 in R12 and the 0 in DPP0
    // follow a letter and stay part of the name, while the 7 in S0RIC.7 follows a dot and is read
    // as a number.
    const bool starts = std::isdigit(static_cast<unsigned char>(operand[i])) && (i == 0 || !IsWordChar(operand[i - 1]));
    if (!starts) {
      out += operand[i++];
      continue;
    }
    // The word is taken with its letters, so the hex digits and the trailing H stay together:
    // 0BC2EH is one token.
    size_t end = i;
    while (end < operand.size() && IsWordChar(operand[end])) ++end;
    const std::string token = operand.substr(i, end - i);
    // The first character that is no hex digit must be the final H. 10H passes, and so does
    // 0FE10H; a name like 1XH does not, because the X comes earlier.
    const bool hex = token.back() == 'H' && token.find_first_not_of("0123456789ABCDEF", 0) == token.size() - 1;
    const bool decimal = token.find_first_not_of("0123456789") == std::string::npos;
    if (hex) {
      // The H is cut off before the conversion: 0C000H gives 49152, the same text that a decimal
      // 49152 gives.
      out += std::to_string(std::stoul(token.substr(0, token.size() - 1), nullptr, 16));
    } else if (decimal) {
      // Going through the value also drops leading zeros, so 00 and 0 compare equal.
      out += std::to_string(std::stoul(token));
    } else {
      out += "?" + token;  // not a number A166 writes: cannot match a number
    }
    // Continues behind the whole token, so that its later digits are not taken as numbers of their
    // own.
    i = end;
  }
  return out;
}

// The A166 text reduced to what must agree: case, blanks, the spelling of
// numbers, bit names and condition-code aliases are made uniform. SFR and
// register names stay names, so a name printed where the text has a number
// (or the reverse), or a different register, still differs.
std::string Normalise(const std::string& text) {
  // The text is split into a mnemonic and operands, each operand is rewritten on its own, and the
  // parts are joined with fixed separators. For example, "jmpr cc_eq,0c000h" becomes "JMPR
  // CC_Z,49152".
  std::string upper;
  // The case is raised before anything else, because the name tables have upper-case keys and the
  // hex test looks for a capital H.
  for (char c : text) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::istringstream in(upper);
  std::string mnemonic;
  in >> mnemonic;
  // Stays empty for an instruction without operands such as NOP.
  std::string rest;
  std::getline(in, rest);
  std::vector<std::string> operands;
  std::string current;
  // The added comma closes the last operand, which would otherwise remain in current and be lost.
  for (char c : rest + ",") {
    if (c == ',') {
      operands.push_back(current);
      current.clear();
    } else if (!std::isspace(static_cast<unsigned char>(c))) {
      // Blanks are dropped inside an operand too, so "[R15 + #0BC2Eh]" and "[R15+#0BC2Eh]" agree.
      current += c;
    }
  }
  // Splitting an empty rest gives one empty operand. It is removed so that NOP stays a bare
  // mnemonic, but an empty operand beside others is kept and makes the texts differ.
  if (operands.size() == 1 && operands[0].empty()) operands.clear();
  std::string out = mnemonic;
  for (size_t i = 0; i < operands.size(); ++i) {
    std::string operand = operands[i];
    // Bit names are replaced only when they are the whole operand: S0RIR becomes S0RIC.7, which
    // NumbersAsDecimal then leaves with the same digits.
    if (auto bit = kBitNames.find(operand); bit != kBitNames.end()) operand = bit->second;
    if (auto cc = kConditionAliases.find(operand); cc != kConditionAliases.end()) operand = cc->second;
    // Every operand is joined in its place and with its count, so swapped, missing or additional
    // operands still make a difference.
    out += (i == 0 ? " " : ",") + NumbersAsDecimal(operand);
  }
  return out;
}

// Turns a blank-separated column of hex bytes into bytes in the same order, which for the vectors
// is memory order. A token that does not begin with a hex digit makes std::stoul throw.
std::vector<uint8_t> ParseBytes(const std::string& hex) {
  std::vector<uint8_t> bytes;
  std::istringstream in(hex);
  std::string byte;
  while (in >> byte) bytes.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
  return bytes;
}

// Decodes exactly the given bytes and returns only the text; tests that care about the length call
// Disassemble themselves. With esfr set, reg and bit operands are read as they are inside an EXTR
// window, and the address matters only for relative branches.
std::string Text(std::vector<uint8_t> bytes, uint32_t address = 0xC000, bool esfr = false) {
  int length = -1;
  return Disassemble(bytes.data(), bytes.size(), address, &length, esfr);
}

// Guards the comparison used for the vectors. If Normalise folded too much, wrong disassembly
// would pass unnoticed, so each pair here differs in one thing that must survive: operand order,
// number base, bit, name against address, condition, register half or addressing mode.
TEST(DisassemblerTest, NormaliserKeepsTheDifferencesThatMatter) {
  // #10 and #10h become 10 and 16. DPP0 and 0FE00h mean the same address but must differ, because
  // the name is kept while the number becomes 65024.
  const std::pair<const char*, const char*> different[] = {
      {"ADD R1, R2", "ADD R2, R1"},           {"MOV R1, #10", "MOV R1, #10h"},
      {"BSET S0RIR", "BSET S0RIC.6"},         {"MOV R1, DPP0", "MOV R1, 0FE00h"},
      {"JMPR cc_Z, 0C000h", "JMPR cc_NZ, 0C000h"}, {"ADDB RL1, RH1", "ADDB RH1, RL1"},
      {"MOV R1, [R2+]", "MOV R1, [R2]"},      {"MOV [-R1], R2", "MOV [R1], R2"},
      {"BCLR 0FD10h.1", "BCLR 0FD10h.11"},    {"EXTS R8, #4", "EXTS R8, #3"},
      {"NOP", "RET"},                         {"MOV R1, #1", "MOV R1, #1, #2"},
  };
  for (const auto& [a, b] : different) EXPECT_NE(Normalise(a), Normalise(b)) << a << " / " << b;
  // The opposite direction: these spellings mean the same to the assembler and must fold together.
  // 0BC2Eh is 48174 and 3Ch is 60.
  const std::pair<const char*, const char*> same[] = {
      {"jmpr cc_eq,0c000h", "JMPR cc_Z, 49152"},
      {"BCLR S0RIR", "bclr s0ric.7"},
      {"MOV R13, [R15 + #0BC2Eh]", "mov r13,[r15+#48174]"},
      {"BFLDL R9, #60, #0", "BFLDL R9, #3Ch, #00h"},
  };
  for (const auto& [a, b] : same) EXPECT_EQ(Normalise(a), Normalise(b)) << a << " / " << b;
}

// Walks the vectors as one continuous program, which ties each line to those before it: a line put
// in or taken out ahead of the relative branches moves all their addresses and makes their
// expected targets wrong.
TEST(DisassemblerTest, EveryVectorDecodesToItsTextAndLength) {
  std::istringstream in(kVectors);
  std::string line;
  // The expected targets of JMPR, CALLR, JB and the like are absolute and hold only from this
  // start. For example, BD 19 stands at 0C528h, and 0C528h + 2 + 2 * 19h is the 0C55Ch of its
  // text.
  uint32_t address = 0xC000;
  int lines = 0;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    // Fatal, because without a TAB the two substr calls below would both take the whole line.
    ASSERT_NE(tab, std::string::npos) << line;
    const std::vector<uint8_t> bytes = ParseBytes(line.substr(0, tab));
    const std::string expected = line.substr(tab + 1);
    // Starts at a value no instruction has, so a length that is never stored fails the check.
    int length = -1;
    const std::string text = Disassemble(bytes.data(), bytes.size(), address, &length);
    EXPECT_EQ(length, static_cast<int>(bytes.size())) << line;
    // InstructionLength sees only the first byte, and must agree with the length the full decode
    // reports.
    EXPECT_EQ(InstructionLength(bytes[0]), static_cast<int>(bytes.size())) << line;
    // Only the normalised forms are compared. An instruction printed as a DB line fails here,
    // since DB then takes the place of the mnemonic, so the vectors must all be encodings that an
    // assembler would write itself.
    EXPECT_EQ(Normalise(text), Normalise(expected)) << line << "\n  printed: " << text;
    // Advances by the size of the vector and not by the decoded length, so one wrong length does
    // not spoil the addresses of the lines that follow.
    address += static_cast<uint32_t>(bytes.size());
    ++lines;
  }
  // The loop would also pass on an empty or shortened table, so the count is fixed. It has to
  // change together with the number of vectors.
  EXPECT_EQ(lines, 598);
}

// These are the same twenty opcodes that the core test expects to trap as undefined. Both lists
// have to change together.
TEST(DisassemblerTest, UndefinedFirstBytesAreDefinedBytes) {
  const struct {
    uint8_t opcode;
    const char* text;
  } cases[] = {
      {0x3B, "DB 3Bh, 12h"},          {0x8B, "DB 8Bh, 12h"},          {0x8C, "DB 8Ch, 12h"},
      {0xC1, "DB 0C1h, 12h"},         {0xF8, "DB 0F8h, 12h"},         {0xF9, "DB 0F9h, 12h"},
      {0x44, "DB 44h, 12h, 34h, 56h"}, {0x45, "DB 45h, 12h, 34h, 56h"}, {0x83, "DB 83h, 12h, 34h, 56h"},
      {0x85, "DB 85h, 12h, 34h, 56h"}, {0x93, "DB 93h, 12h, 34h, 56h"}, {0x95, "DB 95h, 12h, 34h, 56h"},
      {0xA3, "DB 0A3h, 12h, 34h, 56h"}, {0xB3, "DB 0B3h, 12h, 34h, 56h"}, {0xC3, "DB 0C3h, 12h, 34h, 56h"},
      {0xC7, "DB 0C7h, 12h, 34h, 56h"}, {0xD3, "DB 0D3h, 12h, 34h, 56h"}, {0xE3, "DB 0E3h, 12h, 34h, 56h"},
      {0xE5, "DB 0E5h, 12h, 34h, 56h"}, {0xF5, "DB 0F5h, 12h, 34h, 56h"},
  };
  for (const auto& c : cases) {
    // Four bytes are offered in every case, so a two-byte opcode also shows that the decoder stops
    // after its own length: 3Bh prints 12h but not 34h.
    const uint8_t bytes[] = {c.opcode, 0x12, 0x34, 0x56};
    int length = 0;
    EXPECT_EQ(Disassemble(bytes, 4, 0xC000, &length), c.text);
    // An undefined opcode still has the length its first byte gives. The core relies on that
    // length for the return address of the trap.
    EXPECT_EQ(length, InstructionLength(c.opcode));
  }
}

// The first byte is a defined opcode here, but a field that must have a fixed value does not have
// it. The text is compared exactly, without Normalise, so an added comment would fail: no comment
// is what marks the bytes as no instruction at all.
TEST(DisassemblerTest, MalformedEncodingsAreDefinedBytes) {
  // Each row changes one field of a valid encoding. In D7 40 00 04, for example, the page is
  // 0400h, which is 1024 and one more than the 10 bits of a page number can hold.
  const struct {
    std::vector<uint8_t> bytes;
    const char* text;
  } cases[] = {
      {{0xCB, 0x01}, "DB 0CBh, 01h"},                         // RET needs 00h
      {{0xDB, 0x10}, "DB 0DBh, 10h"},                         // RETS
      {{0xFB, 0x00}, "DB 0FBh, 00h"},                         // RETI needs 88h
      {{0xCC, 0x01}, "DB 0CCh, 01h"},                         // NOP
      {{0x4B, 0x21}, "DB 4Bh, 21h"},                          // DIV: both nibbles one register
      {{0x81, 0x71}, "DB 81h, 71h"},                          // NEG: low nibble 0
      {{0x9B, 0x43}, "DB 9Bh, 43h"},                          // TRAP: bit 0 clear
      {{0xEA, 0x01, 0x00, 0x20}, "DB 0EAh, 01h, 00h, 20h"},   // JMPA: low nibble 0
      {{0xCA, 0x21, 0x00, 0x20}, "DB 0CAh, 21h, 00h, 20h"},   // CALLA
      {{0x84, 0x14, 0x00, 0x20}, "DB 84h, 14h, 00h, 20h"},    // MOV [Rn], mem: high nibble 0
      {{0xB4, 0x1F, 0x00, 0x20}, "DB 0B4h, 1Fh, 00h, 20h"},   // MOVB mem, [Rn]
      {{0x86, 0xE3, 0x00, 0x20}, "DB 86h, 0E3h, 00h, 20h"},   // CMPI1 #data16: high nibble F
      {{0xB2, 0x03, 0x00, 0x20}, "DB 0B2h, 03h, 00h, 20h"},   // CMPD2 mem
      {{0x8A, 0xF0, 0x10, 0x41}, "DB 8Ah, 0F0h, 10h, 41h"},   // JB: low nibble of byte 4
      {{0xD1, 0x40}, "DB 0D1h, 40h"},                         // selector 01 of D1
      {{0xD1, 0x81}, "DB 0D1h, 81h"},                         // EXTR: low nibble 0
      {{0xD7, 0x01, 0x05, 0x00}, "DB 0D7h, 01h, 05h, 00h"},   // low nibble 0
      {{0xD7, 0x00, 0x05, 0x01}, "DB 0D7h, 00h, 05h, 01h"},   // EXTS: fourth byte 00h
      {{0xD7, 0x40, 0x00, 0x04}, "DB 0D7h, 40h, 00h, 04h"},   // EXTP: page of 10 bits
      {{0xB7, 0x48, 0xB7, 0xB6}, "DB 0B7h, 48h, 0B7h, 0B6h"}, // SRST
      {{0xA5, 0x5B, 0xA5, 0xA5}, "DB 0A5h, 5Bh, 0A5h, 0A5h"}, // DISWDT
      {{0x87, 0x78, 0x86, 0x87}, "DB 87h, 78h, 86h, 87h"},    // IDLE
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.bytes), c.text);
}

// Text that would assemble to other bytes is kept as bytes, with the
// instruction in a comment.
TEST(DisassemblerTest, EncodingsAnAssemblerWouldNotWriteKeepTheirBytes) {
  // The ignored fourth byte of a byte immediate is not 00h.
  EXPECT_EQ(Text({0x07, 0xD8, 0xBD, 0x01}), "DB 07h, 0D8h, 0BDh, 01h ; ADDB S0CON, #0BDh");
  // The decoder takes only the low byte 80h as the immediate and shows the FFh by keeping the
  // bytes.
  EXPECT_EQ(Text({0xE7, 0xF0, 0x80, 0xFF}), "DB 0E7h, 0F0h, 80h, 0FFh ; MOVB RL0, #80h");
  // The counterpart: with 00h as the fourth byte the text assembles to the same bytes, so it
  // stands alone.
  EXPECT_EQ(Text({0xE7, 0xF0, 0x80, 0x00}), "MOVB RL0, #80h");
  // Long immediate forms whose value fits the short form.
  EXPECT_EQ(Text({0xE6, 0xF0, 0x05, 0x00}), "DB 0E6h, 0F0h, 05h, 00h ; MOV R0, #5");
  // 10h is the first value too large for the four-bit immediate of the short MOV, so the long form
  // is the only one for it and needs no DB line.
  EXPECT_EQ(Text({0xE6, 0xF0, 0x10, 0x00}), "MOV R0, #10h");
  // The short MOV can name only a general register. For PSW even a small value has just this one
  // encoding.
  EXPECT_EQ(Text({0xE6, 0x88, 0x05, 0x00}), "MOV PSW, #5");
  // The byte form has the same four-bit limit, and 0Fh is the largest value that still fits the
  // short MOVB.
  EXPECT_EQ(Text({0xE7, 0xF1, 0x0F, 0x00}), "DB 0E7h, 0F1h, 0Fh, 00h ; MOVB RH0, #0Fh");
  EXPECT_EQ(Text({0x06, 0xF1, 0x07, 0x00}), "DB 06h, 0F1h, 07h, 00h ; ADD R1, #7");
  // ADD has only three bits in its short form, so the limit lies between 7 and 8 and not at 0Fh as
  // for MOV.
  EXPECT_EQ(Text({0x06, 0xF1, 0x08, 0x00}), "ADD R1, #8");
  // The limit of three bits holds for the byte compare as well, so 3 would be written in two
  // bytes.
  EXPECT_EQ(Text({0x47, 0xF2, 0x03, 0x00}), "DB 47h, 0F2h, 03h, 00h ; CMPB RL1, #3");
  EXPECT_EQ(Text({0x86, 0xF3, 0x0F, 0x00}), "DB 86h, 0F3h, 0Fh, 00h ; CMPI1 R3, #0Fh");
  // CMPI1 has a four-bit short form again: 0Fh above fits it and 10h does not.
  EXPECT_EQ(Text({0x86, 0xF3, 0x10, 0x00}), "CMPI1 R3, #10h");
}

TEST(DisassemblerTest, RelativeTargetsAreAbsoluteInTheSameSegment) {
  // The displacement is signed and counted in words from the next instruction: 12002h - 100h is
  // 11F02h.
  EXPECT_EQ(Text({0x0D, 0x80}, 0x012000), "JMPR cc_UC, 11F02h");   // -128 words
  // The largest step forward: 12002h + 0FEh is 12100h.
  EXPECT_EQ(Text({0x2D, 0x7F}, 0x012000), "JMPR cc_Z, 12100h");    // +127 words
  // A target that wraps around the segment (as the IP does) has no address
  // an assembler would take.
  EXPECT_EQ(Text({0x3D, 0x05}, 0x00FFFE), "DB 3Dh, 05h ; JMPR cc_NZ, 000Ah");
  // The wrap works downward too. The offset behind these four bytes is 0014h, and 0014h - 100h is
  // 0FF14h in 16 bits, so the target stays in segment 1 instead of moving into segment 0.
  EXPECT_EQ(Text({0x8A, 0xF0, 0x80, 0x40}, 0x010010), "DB 8Ah, 0F0h, 80h, 40h ; JB R0.4, 1FF14h");
  // FFh is one word back from 20102h, the address behind the two bytes.
  EXPECT_EQ(Text({0xBB, 0xFF}, 0x020100), "CALLR 20100h");         // to itself
  // Counted from behind a four-byte instruction, two words back end at its own start. The bit
  // number 7 comes from the high nibble of the last byte and turns S0RIC into S0RIR.
  EXPECT_EQ(Text({0x9A, 0xB7, 0xFE, 0x70}, 0x00FA40), "JNB S0RIR, 0FA40h");
}

// An SFR is written as a reg operand by its name only: an SFR without a
// name here, or an ESFR (whose reg form needs the EXTR context), keeps the
// bytes; the comment names the register by its address or ESFR name.
TEST(DisassemblerTest, RegOperandsWithoutANameKeepTheirBytes) {
  // The reg byte 12h stands for an offset of 24h. From the ESFR base F000h that is F024h, which
  // has the name XPERCON.
  EXPECT_EQ(Text({0xE6, 0x12, 0x0D, 0x00}, 0xC000, true), "DB 0E6h, 12h, 0Dh, 00h ; MOV XPERCON, #0Dh");
  // The same bytes outside an EXTR window count from FE00h and give FE24h, which has no name to
  // print.
  EXPECT_EQ(Text({0xE6, 0x12, 0x0D, 0x00}), "DB 0E6h, 12h, 0Dh, 00h ; MOV 0FE24h, #0Dh");
  EXPECT_EQ(Text({0xEC, 0x04}), "DB 0ECh, 04h ; PUSH 0FE08h");  // CSP has no name here
  // A standard SFR with a name needs no DB line, since the assembler turns the name back into the
  // same reg byte.
  EXPECT_EQ(Text({0xEC, 0x88}), "PUSH PSW");
  // Bit addresses may be numbers where the standard areas are.
  EXPECT_EQ(Text({0x7F, 0xCE}), "BSET 0FF9Ch.7");
  // The bit address CEh lies 4Eh words into the bit-addressable half: FF00h + 9Ch in the standard
  // area, F100h + 9Ch in the extended one. The bit number 7 is the high nibble of the opcode.
  EXPECT_EQ(Text({0x7F, 0xCE}, 0xC000, true), "DB 7Fh, 0CEh ; BSET 0F19Ch.7");
  // Bit names are those of the standard SFRs only.
  EXPECT_EQ(Text({0x7E, 0xB7}, 0xC000, true), "DB 7Eh, 0B7h ; BCLR 0F16Eh.7");
  // GPRs and the bit-addressable RAM are the same either way.
  EXPECT_EQ(Text({0xE6, 0xF1, 0x34, 0x12}, 0xC000, true), "MOV R1, #1234h");
  // Bit addresses below 80h lie in RAM from FD00h on, so 08h is FD10h whether or not the ESFR
  // reading is selected.
  EXPECT_EQ(Text({0x1E, 0x08}, 0xC000, true), "BCLR 0FD10h.1");
}

// An odd target is still a decoded instruction, so the comment is there. This fits the core, which
// raises its odd branch trap for it and not the undefined opcode trap.
TEST(DisassemblerTest, OddCodeAddressesKeepTheirBytes) {
  EXPECT_EQ(Text({0xEA, 0x00, 0x01, 0x20}), "DB 0EAh, 00h, 01h, 20h ; JMPA cc_UC, 2001h");
  EXPECT_EQ(Text({0xDA, 0x01, 0x01, 0x20}), "DB 0DAh, 01h, 01h, 20h ; CALLS 1, 2001h");
  // The same CALLS with an even target prints as plain text, so it is the odd address alone that
  // keeps the bytes above.
  EXPECT_EQ(Text({0xDA, 0x01, 0x00, 0x20}), "CALLS 1, 2000h");
}

TEST(DisassemblerTest, MemBesideAnSfrRegIsANumber) {
  // Both operands are SFRs: the name would not say which one is mem.
  EXPECT_EQ(Text({0xF2, 0x02, 0x10, 0xFE}), "MOV DPP2, 0FE10h");
  // The store has its operands the other way round, and the number still marks the mem side.
  EXPECT_EQ(Text({0xF6, 0x02, 0x10, 0xFE}), "MOV 0FE10h, DPP2");
  // With a general register as reg there is no doubt which operand is mem, so FE10h gets its name
  // CP.
  EXPECT_EQ(Text({0xF2, 0xF1, 0x10, 0xFE}), "MOV R1, CP");
  // An indirect operand is no SFR either, so mem keeps its name here as well.
  EXPECT_EQ(Text({0x84, 0x01, 0x10, 0xFE}), "MOV [R1], CP");
}

TEST(DisassemblerTest, TooFewBytesAreDefinedBytes) {
  const uint8_t bytes[] = {0xE6, 0xF0, 0x34, 0x12};
  int length = -1;
  // The first byte asks for four bytes and only two are there. All that is available is printed,
  // and the length is the number of bytes given, not the length of the full instruction.
  EXPECT_EQ(Disassemble(bytes, 2, 0, &length), "DB 0E6h, 0F0h");
  EXPECT_EQ(length, 2);
  EXPECT_EQ(Disassemble(bytes, 1, 0, &length), "DB 0E6h");
  EXPECT_EQ(length, 1);
  // Nothing to decode gives an empty text and a length of 0, so a caller that advances by the
  // length stays where it is.
  EXPECT_EQ(Disassemble(bytes, 0, 0, &length), "");
  EXPECT_EQ(length, 0);
  // The same array with all four bytes decodes normally, so the results above come from the count
  // and not from the bytes.
  EXPECT_EQ(Disassemble(bytes, 4, 0, &length), "MOV R0, #1234h");
  EXPECT_EQ(length, 4);
}

}  // namespace
}  // namespace sim::st10

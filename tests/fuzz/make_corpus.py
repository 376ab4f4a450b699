#!/usr/bin/env python3
"""Writes the committed package inputs into package_corpus/: plain package
texts (the fuzz target enciphers them with its key) and, after a "!", whole
package files. good-* must load, bad-* must not; the replay test checks it
and the fuzzer starts from them. Run it again after changing a case."""
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "package_corpus")
FUZZ_KEY = b"fuzzkey0123456789abcdefg"


def frame_checksum(data):
    running = 0xFFFF
    for byte in data:
        running -= byte
        if running <= 1:
            running += 0xFFFF
    return running + 1


def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 0xFF
        s[i], s[j] = s[j], s[i]
    out = bytearray()
    i = j = 0
    for byte in data:
        i = (i + 1) & 0xFF
        j = (j + s[i]) & 0xFF
        s[i], s[j] = s[j], s[i]
        out.append(byte ^ s[(s[i] + s[j]) & 0xFF])
    return bytes(out)


MAIN_HEX = (b":1080000011181F262D343B424950575E656C737A18\r\n"
            b":1080100081888F969DA4ABB2B9C0C7CED5DCE3EA08\r\n"
            b":00000001FF\r\n")


def literals(data, breaks=16):
    parts = []
    for i, byte in enumerate(data):
        parts.append(b"0x%02X" % byte)
        if i + 1 < len(data):
            parts.append(b",\r\n" if i % breaks == breaks - 1 else b",")
    return b"".join(parts)


def header(data, checksum=None, numbytes=None, date=b"15/03/2024", major=b"2"):
    return (b"numbytes=%d;\r\nchecksum=%d;\r\nfirmMajor=%s;\r\nfirmMinor=1;\r\nfirmBuild=0;\r\ndateStamp[]=%s;\r\n"
            % (len(data) if numbytes is None else numbytes,
               frame_checksum(data) if checksum is None else checksum, major, date))


def package(data=MAIN_HEX, array=None, **values):
    return header(data, **values) + b"data[]={\r\n" + (literals(data) if array is None else array) + b"};\r\n"


def good_cases():
    main = package()
    keys_after = b"data[]={\r\n" + literals(MAIN_HEX) + b"};" + header(MAIN_HEX)
    return {
        "good-main": main,
        "good-keys-after-data": keys_after,
        "good-keys-doubled": header(MAIN_HEX) + header(b"x", major=b"9") + main[len(header(MAIN_HEX)):],
        "good-empty-values": package(array=None, date=b"", major=b""),
        "good-signs-blanks": package(major=b" -5x", date=b"\"Mar 15 2024\""),
        "good-no-line-breaks": header(MAIN_HEX) + b"data[]={\r\n" + literals(MAIN_HEX, breaks=10**6) + b"}",
        "good-some-line-breaks": header(MAIN_HEX) + b"data[]={\r\n" + literals(MAIN_HEX, breaks=5) + b"}",
        "good-zero-bytes-65536": package(bytes(40)),
        "good-two-eof-records": package(MAIN_HEX + MAIN_HEX),
        "good-lower-eof-record": package(MAIN_HEX.replace(b"FF\r\n", b"ff\r\n")),
        "good-begins-with-eof": package(b":00000001FF\r\n" + MAIN_HEX),
        "good-39-character-date": package(date=b"d" * 39),
        "good-numbytes-far-off": package(numbytes=-7),
        "good-text-after-brace": package() + b"0x3A, garbage }}} data[]={",
        "good-one-byte": package(b"\x00", checksum=65536),
    }


def bad_cases():
    main = package()
    array_at = main.find(b"data[]={")
    return {
        "bad-empty": b"",
        "bad-cut-in-array": main[: array_at + 60],
        "bad-cut-in-header": main[:40],
        "bad-cut-after-comma": main[: main.rfind(b",") + 1],
        "bad-cut-after-key": main[: array_at + 8],
        "bad-zero-before-data": main[:array_at] + b"\0" + main[array_at:],
        "bad-zero-in-key": main.replace(b"firmMinor", b"firm\0Minor"),
        "bad-key-missing": main.replace(b"firmBuild=", b"firmbuild="),
        "bad-first-character-doubled": main.replace(b"checksum=", b"cchecksum="),
        "bad-40-character-date": package(date=b"d" * 40),
        "bad-date-runs-to-the-end": main.replace(b"15/03/2024;", b"15/03/2024"),
        "bad-lone-line-feed": main.replace(b",\r\n", b",\n", 1),
        "bad-blank-after-comma": main.replace(b",0x", b", 0x", 1),
        "bad-comma-before-brace": main.replace(b"};", b",};"),
        "bad-lower-case-digits": main.replace(b"0x3A", b"0x3a", 1),
        "bad-separator": main.replace(b",0x", b";0x", 1),
        "bad-first-literal-on-key-line": main.replace(b"data[]={\r\n", b"data[]={"),
        "bad-brace-first": header(MAIN_HEX) + b"data[]={\r\n0x};",
        "bad-no-data": header(MAIN_HEX),
        "bad-zeros-checksum-0": package(bytes(40), checksum=0),
        "bad-checksum-mismatch": package(checksum=frame_checksum(MAIN_HEX) + 1),
        "bad-binary": b"!" + bytes(random.Random(7).randrange(256) for _ in range(3000)),
        "bad-wrong-key": b"!" + rc4(b"anotherkey0123456789abcd", main),
        "bad-not-enciphered": b"!" + main,
        "bad-only-data-key": b"data[]={",
    }


def main():
    os.makedirs(OUT, exist_ok=True)
    for name in os.listdir(OUT):
        os.remove(os.path.join(OUT, name))
    for name, data in {**good_cases(), **bad_cases()}.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()

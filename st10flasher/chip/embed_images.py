"""Turns the assembled chip code into the C++ source behind chip_images.h.

Usage: embed_images.py OUT.cpp LOADER.bin STAGE2.bin STAGE3.bin MONITOR.bin

Checks what the chain of loaders relies on and fails the build otherwise:
the first loader is exactly 32 bytes; stage 2 is assembled as one image
from F900h, stage 2b, to the end of stage 2a at FA60h and up, and split:
2a, which the first loader takes by count and runs on into, fits its fixed
size less its last two words and is padded to it; those are set so that
both the sum of its words after its prologue and the sum of the running
sums (taken from its end down, modulo 65535 with the carry added back) are
FFFFh, which the prologue checks; it ends below FBFEh, the word a boot
code's stack at FC00h holds the CP the first loader found in; 2b starts
with its end address, ends below the register bank at FA00h, and its last
two words are set so that the same two sums over all its words are FFFFh,
which 2a checks;
stage 3 fits its 256 bytes at F800h;
the monitor starts with its own end address (base + size, even) and fits
XRAM1 (E000h..E7FFh). Sets the monitor's last word, its check word, so that
the rotate-and-add sum over the image (rotate left by one, then add, word by
word) comes to 0000h; stage 2b checks each of its blocks with a CRC instead.
"""

import sys

LOADER_SIZE = 32
STAGE2_SIZE = 328  # S2_SIZE of loader.a66 and stage2.a66: the size of stage 2a
STAGE2_BASE, STAGE2_LIMIT = 0xFA60, 0xFBFE
STAGE2B_BASE, STAGE2B_LIMIT = 0xF900, 0xFA00
STAGE3_BASE, STAGE3_SIZE = 0xF800, 256
MONITOR_BASE, MONITOR_LIMIT = 0xE000, 0xE800


def fail(text):
    sys.stderr.write("embed_images.py: " + text + "\n")
    sys.exit(1)


def words(image):
    return [image[i] | image[i + 1] << 8 for i in range(0, len(image), 2)]


def check_stage(name, image, base, limit):
    if len(image) < 4 or len(image) % 2:
        fail(f"{name} is {len(image)} bytes: it must be a whole number of words, at least two")
    end = image[0] | image[1] << 8
    if end != base + len(image):
        fail(f"{name} starts with {end:04X}h, not its end address {base + len(image):04X}h")
    if end > limit:
        fail(f"{name} ends at {end:04X}h, past {limit:04X}h")


def rotate_add(values):
    total = 0
    for value in values:
        total = (((total << 1) | (total >> 15)) & 0xFFFF) + value & 0xFFFF
    return total


def seal(image):
    """Sets the last word so that rotate-and-add over all words gives 0."""
    sealed = bytearray(image)
    before = rotate_add(words(sealed)[:-1])
    check = -(((before << 1) | (before >> 15)) & 0xFFFF) & 0xFFFF
    sealed[-2] = check & 0xFF
    sealed[-1] = check >> 8
    if rotate_add(words(sealed)) != 0:
        fail("the monitor's check word does not close its sum")
    return bytes(sealed)


def stage2_prologue(image):
    """The size of stage 2's prologue: the operand of its first CMP R1, #data16
    (46h F1h), where its sum ends and the first loader stores again after E5h."""
    for i in range(0, 32, 2):
        if image[i] == 0x46 and image[i + 1] == 0xF1:
            end = image[i + 2] | image[i + 3] << 8
            if not STAGE2_BASE < end < STAGE2_BASE + 40 or end % 2:
                fail(f"stage 2's prologue would end at {end:04X}h")
            return end - STAGE2_BASE
    fail("stage 2's prologue compares its sum's pointer with no end")


def ones_add(x, y):
    """ADD then ADDC #0: a sum modulo 65535, the carry out added back in."""
    total = x + y
    return (total & 0xFFFF) + (total >> 16)


def fletcher_close(checked):
    """Sets the last two of the words `checked` so that both sums that
    stage2_sums takes over them are FFFFh, 0 modulo 65535. Word j of n (from
    0) weighs j + 1 in the second sum, and the first sum's start, 1, weighs
    n: with S and W the two sums of the words before the last two and the
    start, a + b = -S and (n - 1) a + n b = -W give b = (n - 1) S - W and
    a = -S - b, all modulo 65535."""
    n = len(checked)
    total = SUM_START + sum(checked[:-2])
    weighted = n * SUM_START + sum((j + 1) * value for j, value in enumerate(checked[:-2]))
    b = ((n - 1) * total - weighted) % 0xFFFF
    a = -(total + b) % 0xFFFF
    return bytes([a & 0xFF, a >> 8, b & 0xFF, b >> 8])


# Where the first of stage 2's sums starts: not 0, so that words of FFFFh
# alone, 0 modulo 65535, do not pass.
SUM_START = 1


def stage2_sums(checked):
    """The prologue's two sums over the words `checked`, taken from the last
    word down, each modulo 65535 as ADD and ADDC #0 take it: their sum,
    from SUM_START, and the sum of the running sums."""
    total, running = SUM_START, 0
    for value in reversed(checked):
        total = ones_add(total, value)
        running = ones_add(running, total)
    return total, running


def seal_stage2(image):
    """Pads stage 2a to its size and sets its last two words so that both of
    the prologue's sums over the words after it are FFFFh (the prologue has
    run by then and is not summed)."""
    sealed = bytearray(image + bytes(STAGE2_SIZE - len(image)))
    prologue = stage2_prologue(sealed)
    sealed[-4:] = fletcher_close(words(sealed[prologue:]))
    if stage2_sums(words(sealed[prologue:])) != (0xFFFF, 0xFFFF):
        fail("stage 2a's last two words do not close its sums")
    return bytes(sealed), prologue


def seal_stage2b(image):
    """Sets stage 2b's last two words (its check words, 0 as assembled) so
    that both sums over all its words are FFFFh, as 2a checks them."""
    check_stage("stage 2b", image, STAGE2B_BASE, STAGE2B_LIMIT)
    if image[-4:] != bytes(4):
        fail("stage 2b does not end with its two check words")
    sealed = bytearray(image)
    sealed[-4:] = fletcher_close(words(sealed))
    if stage2_sums(words(sealed)) != (0xFFFF, 0xFFFF):
        fail("stage 2b's last two words do not close its sums")
    return bytes(sealed)


def split_stage2(image):
    """Stage 2 as assembled from F900h: 2b, up to the end address its first
    word gives, and 2a, from FA60h on."""
    if len(image) < STAGE2_BASE - STAGE2B_BASE + 2:
        fail("stage 2 has no part 2a at FA60h")
    end = image[0] | image[1] << 8
    if not STAGE2B_BASE < end <= STAGE2B_LIMIT:
        fail(f"stage 2b would end at {end:04X}h")
    return image[STAGE2_BASE - STAGE2B_BASE:], image[:end - STAGE2B_BASE]


def array(name, image):
    rows = []
    for i in range(0, len(image), 16):
        rows.append("    " + ", ".join(f"0x{b:02X}" for b in image[i:i + 16]) + ",")
    return (f"const uint8_t {name}Bytes[] = {{\n" + "\n".join(rows) + "\n};\n")


def main():
    if len(sys.argv) != 6:
        fail("usage: embed_images.py OUT.cpp LOADER.bin STAGE2.bin STAGE3.bin MONITOR.bin")
    out, paths = sys.argv[1], sys.argv[2:]
    loader, stage2, stage3, monitor = (open(path, "rb").read() for path in paths)
    if len(loader) != LOADER_SIZE:
        fail(f"the first loader is {len(loader)} bytes; the bootstrap loader takes exactly {LOADER_SIZE}")
    stage2, stage2b = split_stage2(stage2)
    stage2b = seal_stage2b(stage2b)
    if len(stage2) > STAGE2_SIZE - 4:
        fail(f"stage 2a is {len(stage2)} bytes; the first loader takes exactly {STAGE2_SIZE}, the last four "
             "the check words")
    if STAGE2_BASE + STAGE2_SIZE > STAGE2_LIMIT:
        fail(f"stage 2 would end at {STAGE2_BASE + STAGE2_SIZE:04X}h, over a boot code's stack at {STAGE2_LIMIT:04X}h")
    stage2, prologue = seal_stage2(stage2)
    if len(stage3) > STAGE3_SIZE or len(stage3) % 2:
        fail(f"stage 3 is {len(stage3)} bytes; it must be whole words, at most {STAGE3_SIZE}")
    check_stage("the monitor", monitor, MONITOR_BASE, MONITOR_LIMIT)
    monitor = seal(monitor)

    text = ("// Generated by st10flasher/chip/embed_images.py from the assembled chip code.\n"
            "#include \"st10flasher/chip/chip_images.h\"\n\n"
            "namespace st10::chip {\n\nnamespace {\n\n")
    text += array("kLoader", loader) + "\n" + array("kStage2", stage2) + "\n" + array("kStage2b", stage2b) + "\n"
    text += array("kStage3", stage3) + "\n"
    text += array("kMonitor", monitor)
    text += "\n}  // namespace\n\n"
    text += f"const Image kFirstLoader = {{kLoaderBytes, sizeof kLoaderBytes, 0xFA40}};\n"
    text += f"const Image kStage2 = {{kStage2Bytes, sizeof kStage2Bytes, 0x{STAGE2_BASE:04X}}};\n"
    text += f"const Image kStage2b = {{kStage2bBytes, sizeof kStage2bBytes, 0x{STAGE2B_BASE:04X}}};\n"
    text += f"const Image kStage3 = {{kStage3Bytes, sizeof kStage3Bytes, 0x{STAGE3_BASE:04X}}};\n"
    text += f"const size_t kStage2Prologue = {prologue};\n"
    text += f"const Image kMonitor = {{kMonitorBytes, sizeof kMonitorBytes, 0x{MONITOR_BASE:04X}}};\n"
    text += "\n}  // namespace st10::chip\n"
    with open(out, "w", newline="\n") as file:
        file.write(text)


if __name__ == "__main__":
    main()

# Writes PROMBURN.TXT, the guide for the boot disk, from guide.txt: code
# page 437 instead of UTF-8 and CR LF line ends, as DOS's TYPE, MORE and
# EDIT show it. guide.txt may use ASCII and the two code page 437 characters
# below; the test of PROMBURN.TXT (tests/dos/promburn_txt.py) refuses any
# other character, a tab and a line over 79 columns.
#   cmake -DSOURCE=guide.txt -DOUTPUT=PROMBURN.TXT -P guide_txt.cmake
file(READ ${SOURCE} text)
string(ASCII 196 rule_char)   # C4h, the horizontal line of the program's rules
string(ASCII 16 mark_char)    # 10h, the program's progress and save mark
string(REPLACE "─" "${rule_char}" text "${text}")
string(REPLACE "►" "${mark_char}" text "${text}")
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")

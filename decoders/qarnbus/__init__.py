# SPDX-License-Identifier: GPL-2.0-or-later
# qarn-bus protocol decoder for libsigrokdecode.

'''
The qarn-bus carries 11-bit words on one line. The line idles high; a
pulse is a low level, and its width codes a bit: 100 to 300 us a zero,
400 to 700 us a one. Other widths are warnings: under 100 us too short,
over 300 up to 350 us volatile 0, over 350 and under 400 us volatile 1,
over 700 us too long. A pulse still on after 800 us, and 25.6 ms without
a pulse, reset the bus.

A sync is exactly twelve zero pulses followed by anything but a zero. A
word is any number of one pulses, a start pulse, eleven data pulses
(least significant bit first: bits 0-7 the payload, bits 8-10 the
category, 0 address, 1 command, 2 data) and a stop pulse. A stop pulse
read as a zero means the stop bit is lost, and the decoder hunts for the
next sync.

The framing is that of the qarnbus monitor, and each word annotation's
first text is what the monitor's display prints for it: three hex digits
(category, payload and the warning flag 0x800), 'syn', or the reset line.
The decoder measures each width exactly, from edge to edge; the monitor
times it by polling the line, up to one pass of its polling loop (4 us)
short, in counts of its counter (429/512 us each) truncated to whole
microseconds: it reads a width up to about 6 us short, and it may yet
read a pulse of up to 815 us as too long, where the decoder's reset comes
at 800 us. So for a width a few microseconds over a class bound the two
may classify a pulse differently, and their words then differ: with the
option show_near_bound the pulses row names both classes of such a pulse.

The decoder needs the samplerate: the widths are in microseconds. The
classes mean something from 40 kHz up: a width is measured to within a
sample, and the narrowest classes, volatile 0 and volatile 1, are 50 us
wide, so a sample of 25 us or less still reads a pulse in the middle of
one in it. At 25 kHz a sample (40 us) is nearly a class; at 20 kHz no
sample count is a volatile 1.

Stacked decoders get a Python packet for each pulse, sync, word and reset
(see OUTPUT_PYTHON in pd.py).
'''

from .pd import Decoder

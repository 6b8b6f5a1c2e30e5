# SPDX-License-Identifier: GPL-2.0-or-later
# qarn-bus protocol decoder for libsigrokdecode.

import sigrokdecode as srd

'''
OUTPUT_PYTHON format:

Packet:
[<ptype>, <pdata>]

Each packet spans the samples it is about. The <ptype>s and their
<pdata>:
 - 'PULSE': one pulse read as the monitor reads one, from its falling edge
   to its rising edge, or a wait that ran out. <pdata> is a tuple
   (<result>, <width>, <near>):
   - <result>: 0 or 1 for a bit; a warning, -4 too long, -5 too short,
     -6 volatile 0, -7 volatile 1; or a reset, -3 for a pulse still on
     after 800 us (the rest of it is the next pulse) and -2 for no pulse
     in 25600 us.
   - <width>: the width in microseconds (a float), for a reset the time
     waited.
   - <near>: None, or the other result the monitor may give for the pulse:
     it reads a width up to one pass of its polling loop (4 us) short, in
     counts of its counter, and ends a long pulse late, so that it may read
     a pulse of up to 815 us as too long (-4 for a -3).
 - 'SYNC': twelve zero pulses and the pulse that ends them, or a word of
   sixteen zero bits. <pdata> is None.
 - 'WORD': a word, from the falling edge of its start pulse to the end of
   its stop pulse. <pdata> is a tuple (<word>, <category>, <payload>,
   <warnings>, <address>):
   - <word>: the 16-bit result of the monitor's decoder: the payload in
     bits 0-7, the category in bits 8-10, the warning flag 0x800 and the
     OR of the warning codes in bits 12-15.
   - <category>: 0 address, 1 command, 2 data, 3 to 7 no name.
   - <payload>: 0 to 255.
   - <warnings>: a tuple of twelve items, one for each data pulse (bit 0
     first) and the stop pulse last: None, or the pulse's warning code,
     4 too long, 5 too short, 6 volatile 0, 7 volatile 1, and for the stop
     pulse 1, stop bit lost.
   - <address>: the payload of the address word that begins the message
     the word belongs to, as the monitor's listing puts the message on one
     line (an address, a command, data), or None: the word begins a line
     of its own without an address, or follows a sync.
 - 'RESET': a reset that cuts a word short, from the word's start to the
   end of the wait that ran out: what the monitor's display shows as a
   reset line. <pdata> is -2 (no pulse) or -3 (long pulse). A reset while
   the decoder hunts for sync is a 'PULSE' packet only.

The Warnings row marks the glitches on the line, as the monitor's --clips
name them: a spike, a pulse shorter than 20 us, and a split pulse, a high
gap shorter than 20 us between two pulses (which the monitor reads as two
when a poll sees the gap, else as one).
'''


class SamplerateError(Exception):
    pass


# Results of one pulse read, with the monitor's condition codes.
BIT_ZERO = 0
BIT_ONE = 1
RESET_NO_PULSE = -2
RESET_LONG_PULSE = -3
WARN_TOO_LONG = -4
WARN_TOO_SHORT = -5
WARN_VOLATILE_0 = -6
WARN_VOLATILE_1 = -7

NO_PULSE_LIMIT_US = 25600
LONG_PULSE_LIMIT_US = 800
# The monitor's classes of a width in whole microseconds, tried in its
# order: ZERO_MIN_US to ZERO_MAX_US a zero, ONE_MIN_US to ONE_MAX_US a one,
# under ZERO_MIN_US too short, over ONE_MAX_US too long, up to
# VOLATILE_0_MAX_US volatile 0, the rest volatile 1.
ZERO_MIN_US = 100
ZERO_MAX_US = 300
VOLATILE_0_MAX_US = 350
ONE_MIN_US = 400
ONE_MAX_US = 700
# The monitor polls the line and reads its counter in one pass of a loop of
# four port accesses, 1 us each, so it times a pulse from 0 to 4 us short;
# the counter counts at 1193182 Hz, read as 429/512 us a count, truncated
# to whole microseconds.
POLLING_PASS_US = 4
# The monitor ends a long pulse late: it starts its counter a pass and three
# accesses after the falling edge at most, and looks at it once a pass, so
# it may yet read a pulse of up to 815 us as too long (on the emulated
# machine, up to 814 us).
LONG_PULSE_LATE_US = 15
COUNTER_HZ = 1193182
US_PER_COUNT = (429, 512)
SYNC_ZERO_PULSES = 12
WORD_DATA_PULSES = 11
# A pulse or a high gap shorter than this is a glitch, not a bit.
GLITCH_LIMIT_US = 20

# A word: payload in bits 0-7, category in bits 8-10, the warning flag in
# bit 11 and the OR of the warning codes in bits 12-15.
WORD_WARNING = 0x800
WORD_CODE_SHIFT = 12
WORD_CATEGORY_SHIFT = 8
WARN_STOP_BIT_LOST = 1
CATEGORY_ADDRESS, CATEGORY_COMMAND, CATEGORY_DATA = range(3)


class Pin:
    LINE = 0


class Ann:
    (
        ZERO, ONE, TOO_SHORT, VOLATILE_0, VOLATILE_1, TOO_LONG, LONG_PULSE,
        NO_PULSE,
        ADDRESS, COMMAND, DATA, WORD, SYNC, STOP_LOST, RESET_NO_PULSE,
        RESET_LONG_PULSE,
        WARNING, SPIKE, SPLIT,
    ) = range(19)
    PULSES = (ZERO, ONE, TOO_SHORT, VOLATILE_0, VOLATILE_1, TOO_LONG,
              LONG_PULSE, NO_PULSE)
    WORDS = (ADDRESS, COMMAND, DATA, WORD, SYNC, STOP_LOST, RESET_NO_PULSE,
             RESET_LONG_PULSE)
    WARNINGS = (WARNING, SPIKE, SPLIT)


# Each pulse result: its annotation class and its long and short names.
PULSE_KINDS = {
    BIT_ZERO: (Ann.ZERO, 'Zero bit', '0'),
    BIT_ONE: (Ann.ONE, 'One bit', '1'),
    WARN_TOO_SHORT: (Ann.TOO_SHORT, 'Too short pulse', 'S'),
    WARN_VOLATILE_0: (Ann.VOLATILE_0, 'Volatile 0', 'V0'),
    WARN_VOLATILE_1: (Ann.VOLATILE_1, 'Volatile 1', 'V1'),
    WARN_TOO_LONG: (Ann.TOO_LONG, 'Too long pulse', 'L'),
}

# The display's reset lines: the condition code masked to 12 bits.
RESET_WORDS = {
    RESET_NO_PULSE: [Ann.RESET_NO_PULSE, [
        '0xFFE reset (no pulse)', 'Reset (no pulse)', 'Reset', 'R']],
    RESET_LONG_PULSE: [Ann.RESET_LONG_PULSE, [
        '0xFFD reset (long pulse)', 'Reset (long pulse)', 'Reset', 'R']],
}
NO_PULSE_ANN = [Ann.NO_PULSE, [
    'No pulse in %d us: reset' % NO_PULSE_LIMIT_US, 'No pulse', 'R']]
LONG_PULSE_ANN = [Ann.LONG_PULSE, [
    'Pulse still on after %d us: reset' % LONG_PULSE_LIMIT_US,
    'Long pulse', 'R']]
SYNC_WORD = [Ann.SYNC, ['syn', 'S']]
CATEGORY_KINDS = {
    CATEGORY_ADDRESS: (Ann.ADDRESS, 'A'),
    CATEGORY_COMMAND: (Ann.COMMAND, 'C'),
    CATEGORY_DATA: (Ann.DATA, 'D'),
}


class Decoder(srd.Decoder):
    api_version = 3
    id = 'qarnbus'
    name = 'qarn-bus'
    longname = 'qarn-bus words'
    desc = 'Pulse-width coded 11-bit words on one line.'
    license = 'gplv2+'
    inputs = ['logic']
    outputs = ['qarnbus']
    tags = ['Embedded/industrial', 'Encoding']
    channels = (
        {'id': 'line', 'name': 'Line', 'desc': 'Bus line, low during a pulse'},
    )
    options = (
        {'id': 'show_near_bound', 'desc': 'Name both classes of a width '
            'the monitor may read as the other', 'default': 'no',
            'values': ('yes', 'no')},
    )
    # In the order of class Ann.
    annotations = (
        ('zero', 'Zero bit'),
        ('one', 'One bit'),
        ('too-short', 'Too short pulse'),
        ('volatile-0', 'Volatile 0 pulse'),
        ('volatile-1', 'Volatile 1 pulse'),
        ('too-long', 'Too long pulse'),
        ('long-pulse', 'Long pulse'),
        ('no-pulse', 'No pulse'),
        ('address', 'Address'),
        ('command', 'Command'),
        ('data', 'Data'),
        ('word', 'Word of another category'),
        ('sync', 'Sync'),
        ('stop-lost', 'Word whose stop bit is lost'),
        ('reset-no-pulse', 'Reset (no pulse)'),
        ('reset-long-pulse', 'Reset (long pulse)'),
        ('warning', 'Warning'),
        ('spike', 'Spike: a pulse shorter than %d us' % GLITCH_LIMIT_US),
        ('split', 'Split pulse: a high gap shorter than %d us' %
         GLITCH_LIMIT_US),
    )
    annotation_rows = (
        ('pulses', 'Pulses', Ann.PULSES),
        ('words', 'Words', Ann.WORDS),
        ('warnings', 'Warnings', Ann.WARNINGS),
    )

    def __init__(self):
        self.reset()

    def reset(self):
        self.samplerate = None
        self.sync_lost = True
        # The rest of a long pulse: where it begins, and whether it ended.
        self.rest_ss = None
        self.rest_ended = False
        # The last rising edge, for a split pulse; None: not known.
        self.last_rise = None
        self.pulses = {}
        # The monitor's listing: the address of the line being filled, and
        # whether a command (after a sync or an address) or data (after a
        # command) would go on it.
        self.line_address = None
        self.takes_command = False
        self.takes_data = False

    def metadata(self, key, value):
        if key == srd.SRD_CONF_SAMPLERATE:
            self.samplerate = value

    def start(self):
        self.out_ann = self.register(srd.OUTPUT_ANN)
        self.out_python = self.register(srd.OUTPUT_PYTHON)
        self.show_near_bound = self.options['show_near_bound'] == 'yes'

    def us(self, samples):
        '''A width in samples as microseconds, for the texts.'''
        q, r = divmod(samples * 1000000, self.samplerate)
        if r == 0:
            return '%d us' % q
        return '%.2f us' % (samples * 1e6 / self.samplerate)

    def first_over(self, limit_us):
        '''The fewest samples longer than limit_us.'''
        return limit_us * self.samplerate // 1000000 + 1

    def first_from(self, limit_us):
        '''The fewest samples at least limit_us long.'''
        return -(-limit_us * self.samplerate // 1000000)

    def set_limits(self):
        self.no_pulse_samples = self.first_over(NO_PULSE_LIMIT_US)
        self.long_pulse_samples = self.first_over(LONG_PULSE_LIMIT_US)
        # The samples past that limit in which a pulse may yet end, for the
        # monitor, as a too long pulse.
        self.long_near_samples = max(self.first_from(
            LONG_PULSE_LIMIT_US + LONG_PULSE_LATE_US) - 1 -
            self.long_pulse_samples, 0)
        # Each class bound in samples, so that a width in samples compares
        # as the width in microseconds against the monitor's bounds.
        self.zero_min = self.first_from(ZERO_MIN_US)
        self.zero_end = self.first_over(ZERO_MAX_US)
        self.one_min = self.first_from(ONE_MIN_US)
        self.one_end = self.first_over(ONE_MAX_US)
        self.volatile_0_end = self.first_over(VOLATILE_0_MAX_US)
        self.glitch_samples = self.first_from(GLITCH_LIMIT_US)

    def classify(self, width):
        # The monitor's classes, tried in its order, on the bounds in
        # samples.
        if self.zero_min <= width < self.zero_end:
            return BIT_ZERO
        if self.one_min <= width < self.one_end:
            return BIT_ONE
        if width < self.zero_min:
            return WARN_TOO_SHORT
        if width >= self.one_end:
            return WARN_TOO_LONG
        if width < self.volatile_0_end:
            return WARN_VOLATILE_0
        return WARN_VOLATILE_1

    @staticmethod
    def monitor_class(us):
        '''The class of a reading of the monitor, in whole microseconds.'''
        if ZERO_MIN_US <= us <= ZERO_MAX_US:
            return BIT_ZERO
        if ONE_MIN_US <= us <= ONE_MAX_US:
            return BIT_ONE
        if us < ZERO_MIN_US:
            return WARN_TOO_SHORT
        if us > ONE_MAX_US:
            return WARN_TOO_LONG
        if us <= VOLATILE_0_MAX_US:
            return WARN_VOLATILE_0
        return WARN_VOLATILE_1

    def lowest_reading(self, width):
        '''The least whole microseconds that the monitor may read for a
        pulse of width samples: the counts in the width less one polling
        pass.'''
        sr = self.samplerate
        shortest = max(width * 1000000 - POLLING_PASS_US * sr, 0)
        counts = shortest * COUNTER_HZ // (sr * 1000000)
        return counts * US_PER_COUNT[0] // US_PER_COUNT[1]

    def near_class(self, width, r):
        '''The class other than r that the monitor may read for a pulse of
        width samples, or None. It reads no more than the width.'''
        near = self.monitor_class(self.lowest_reading(width))
        return None if near == r else near

    def pulse(self, width):
        '''The result, the pulses-row annotation and the Python packet of a
        pulse of width samples.'''
        kind = self.pulses.get(width)
        if kind is None:
            r = self.classify(width)
            near = self.near_class(width, r)
            ann, name, short = PULSE_KINDS[r]
            w = self.us(width)
            if near is not None and self.show_near_bound:
                _, near_name, near_short = PULSE_KINDS[near]
                texts = ['%s: %s (the monitor may read: %s)' % (
                            name, w, near_name.lower()),
                         '%s or %s: %s' % (short, near_short, w),
                         '%s/%s' % (short, near_short)]
            else:
                texts = ['%s: %s' % (name, w), '%s: %s' % (short, w), short]
            width_us = width * 1e6 / self.samplerate
            kind = (r, [ann, texts], ['PULSE', (r, width_us, near)])
            self.pulses[width] = kind
        return kind

    def reset_pulse(self, ss, es, r, ann, near=None):
        self.put(ss, es, self.out_ann, ann)
        self.put(ss, es, self.out_python,
                 ['PULSE', (r, (es - ss) * 1e6 / self.samplerate, near)])

    def read_bit(self):
        '''Waits for one pulse and measures it as the monitor does; returns
        the result and the samples where it begins and ends.'''
        if self.rest_ss is not None:
            # The rest of a long pulse begins where its reset ended; the
            # look past the limit may have seen it end.
            ss, self.rest_ss = self.rest_ss, None
            if self.rest_ended:
                return self.pulse_ended(ss)
        else:
            # A falling edge, unless the wait runs out.
            ss = self.samplenum
            self.wait([{Pin.LINE: 'f'}, {'skip': self.no_pulse_samples}])
            if not self.matched[0]:
                self.sync_lost = True
                self.reset_pulse(ss, self.samplenum, RESET_NO_PULSE,
                                 NO_PULSE_ANN)
                return RESET_NO_PULSE, ss, self.samplenum
            ss = self.samplenum
            self.split_before(ss)
        self.last_rise = None
        self.wait([{Pin.LINE: 'r'},
                   {'skip': ss + self.long_pulse_samples - self.samplenum}])
        if not self.matched[0]:
            return self.long_pulse(ss)
        return self.pulse_ended(ss)

    def split_before(self, ss):
        '''A high gap too short for a bit before the pulse at ss.'''
        rise = self.last_rise
        if rise is not None and ss - rise < self.glitch_samples:
            w = self.us(ss - rise)
            self.put(rise, ss, self.out_ann, [Ann.SPLIT, [
                'Split pulse: a high gap of %s' % w, 'Split: %s' % w, 'G']])

    def pulse_ended(self, ss):
        width = self.samplenum - ss
        r, ann, packet = self.pulse(width)
        self.put(ss, self.samplenum, self.out_ann, ann)
        self.put(ss, self.samplenum, self.out_python, packet)
        if width < self.glitch_samples:
            w = self.us(width)
            self.put(ss, self.samplenum, self.out_ann, [Ann.SPIKE, [
                'Spike: a pulse of %s' % w, 'Spike: %s' % w, 'G']])
        self.last_rise = self.samplenum
        return r, ss, self.samplenum

    def long_pulse(self, ss):
        '''A pulse still on at the limit: a reset, and the rest of it the
        next pulse. The monitor, reading the time up to a pass short, may
        yet see it end as a too long pulse: the decoder looks that far.'''
        es = self.samplenum
        self.rest_ss, self.rest_ended = es, False
        near = None
        try:
            if self.long_near_samples:
                self.wait([{Pin.LINE: 'r'}, {'skip': self.long_near_samples}])
                self.rest_ended = bool(self.matched[0])
        finally:
            if self.rest_ended:
                near = WARN_TOO_LONG
                w = self.us(self.samplenum - ss)
                ann = [Ann.LONG_PULSE, [
                    LONG_PULSE_ANN[1][0] + ' (the monitor may read: too long '
                    'pulse, %s)' % w, 'Long pulse or L: %s' % w, 'R/L']]
                if not self.show_near_bound:
                    ann = LONG_PULSE_ANN
            else:
                ann = LONG_PULSE_ANN
            self.reset_pulse(ss, es, RESET_LONG_PULSE, ann, near)
        return RESET_LONG_PULSE, ss, es

    def sync(self, ss, es):
        self.put(ss, es, self.out_ann, SYNC_WORD)
        self.put(ss, es, self.out_python, ['SYNC', None])
        self.line_address = None
        self.takes_command = True
        self.takes_data = False

    def hunt(self):
        '''Counts zero pulses until twelve of them end in anything else.'''
        while self.sync_lost:
            zeros = 0
            r, ss, es = self.read_bit()
            first = ss
            while r == BIT_ZERO:
                zeros += 1
                r, ss, es = self.read_bit()
            if zeros == SYNC_ZERO_PULSES:
                self.sync_lost = False
                self.sync(first, es)

    def warn(self, ss, es, texts):
        self.put(ss, es, self.out_ann, [Ann.WARNING, texts])

    def read_word(self):
        '''Frames one word, or reports the reset that cuts it short.'''
        r, word_ss, es = self.read_bit()
        while r == BIT_ONE:
            r, word_ss, es = self.read_bit()
        word = 0
        warnings = None
        for i in range(WORD_DATA_PULSES):
            r, ss, es = self.read_bit()
            if r >= 0:
                word |= r << i
                continue
            if r == RESET_NO_PULSE or r == RESET_LONG_PULSE:
                self.put(word_ss, es, self.out_ann, RESET_WORDS[r])
                self.put(word_ss, es, self.out_python, ['RESET', r])
                self.line_address = None
                self.takes_command = self.takes_data = False
                return
            if r == WARN_TOO_LONG or r == WARN_VOLATILE_1:
                word |= 1 << i
            word |= -r << WORD_CODE_SHIFT | WORD_WARNING
            if warnings is None:
                warnings = [None] * (WORD_DATA_PULSES + 1)
            warnings[i] = -r
            name = PULSE_KINDS[r][1].lower()
            self.warn(ss, es, ['Bit %d: %s, %s' % (i, name, self.us(es - ss)),
                               'Bit %d: %s' % (i, name), 'W'])
        r, ss, es = self.read_bit()
        stop_lost = r == BIT_ZERO
        if stop_lost:
            word |= WARN_STOP_BIT_LOST << WORD_CODE_SHIFT | WORD_WARNING
            self.sync_lost = True
            if warnings is None:
                warnings = [None] * (WORD_DATA_PULSES + 1)
            warnings[WORD_DATA_PULSES] = WARN_STOP_BIT_LOST
            self.warn(ss, es, ['Stop bit lost: the stop pulse is a zero bit; '
                               'sync lost', 'Stop bit lost', 'W'])
        if word == 0:
            self.sync(word_ss, es)
            return
        self.put(word_ss, es, self.out_ann, self.word_ann(word, stop_lost))
        self.put(word_ss, es, self.out_python,
                 ['WORD', self.word_packet(word, warnings)])

    def word_ann(self, word, stop_lost):
        shown = '%03X' % (word & 0xFFF)
        category = word >> WORD_CATEGORY_SHIFT & 7
        ann, short = CATEGORY_KINDS.get(category, (Ann.WORD, '%d' % category))
        if word & WORD_WARNING:
            short += '!'
        return [Ann.STOP_LOST if stop_lost else ann, [shown, short]]

    def word_packet(self, word, warnings):
        '''The word's Python packet; follows the listing's line.'''
        category = word >> WORD_CATEGORY_SHIFT & 7
        payload = word & 0xFF
        if category == CATEGORY_ADDRESS:
            self.line_address = payload
            self.takes_command, self.takes_data = True, False
        elif category == CATEGORY_COMMAND and self.takes_command:
            self.takes_command, self.takes_data = False, True
        elif category == CATEGORY_DATA and self.takes_data:
            pass
        else:
            # A line of its own: a command or data without an address, or
            # a category without a name, which ends it too.
            self.line_address = None
            named = category <= CATEGORY_DATA
            self.takes_command, self.takes_data = False, named
        address = self.line_address
        if warnings is not None:
            # A warning ends the line.
            self.line_address = None
            self.takes_command = self.takes_data = False
            warnings = tuple(warnings)
        else:
            warnings = (None,) * (WORD_DATA_PULSES + 1)
        return (word, category, payload, warnings, address)

    def decode(self):
        if not self.samplerate:
            raise SamplerateError(
                'Cannot decode without samplerate: the qarn-bus decoder '
                'measures pulse widths in microseconds. Give the capture its '
                'samplerate (a VCD $timescale, or samplerate= on the input '
                'format).')
        self.set_limits()
        (line,) = self.wait({'skip': 0})
        if line == 0:
            # A pulse under way is taken at once, as the rest of a long one.
            self.rest_ss = self.samplenum
        while True:
            self.hunt()
            self.read_word()

##
## qarn-bus protocol decoder for libsigrokdecode.
##

import sigrokdecode as srd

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
SYNC_ZERO_PULSES = 12
WORD_DATA_PULSES = 11

# A word: payload in bits 0-7, category in bits 8-10, the warning flag in
# bit 11 and the OR of the warning codes in bits 12-15.
WORD_WARNING = 0x800
WORD_CODE_SHIFT = 12
WORD_CATEGORY_SHIFT = 8
WARN_STOP_BIT_LOST = 1

# Annotation classes, in the order of the annotations tuple.
PULSE_CLASS = {
    BIT_ZERO: 0, BIT_ONE: 1, WARN_TOO_SHORT: 2, WARN_VOLATILE_0: 3,
    WARN_VOLATILE_1: 4, WARN_TOO_LONG: 5, RESET_LONG_PULSE: 6,
    RESET_NO_PULSE: 7,
}
ANN_ADDRESS, ANN_COMMAND, ANN_DATA, ANN_WORD = 8, 9, 10, 11
ANN_SYNC, ANN_STOP_LOST, ANN_RESET_NO_PULSE, ANN_RESET_LONG_PULSE = 12, 13, 14, 15
ANN_WARNING = 16

# Long and short names of each pulse class, for the pulses row.
PULSE_NAMES = {
    BIT_ZERO: ('Zero bit', '0'),
    BIT_ONE: ('One bit', '1'),
    WARN_TOO_SHORT: ('Too short pulse', 'S'),
    WARN_VOLATILE_0: ('Volatile 0', 'V0'),
    WARN_VOLATILE_1: ('Volatile 1', 'V1'),
    WARN_TOO_LONG: ('Too long pulse', 'L'),
}

# The display's reset lines: the condition code masked to 12 bits.
RESET_WORDS = {
    RESET_NO_PULSE: [ANN_RESET_NO_PULSE, ['0xFFE reset (no pulse)',
        'Reset (no pulse)', 'Reset', 'R']],
    RESET_LONG_PULSE: [ANN_RESET_LONG_PULSE, ['0xFFD reset (long pulse)',
        'Reset (long pulse)', 'Reset', 'R']],
}
NO_PULSE_ANN = [PULSE_CLASS[RESET_NO_PULSE],
    ['No pulse in %d us: reset' % NO_PULSE_LIMIT_US, 'No pulse', 'R']]
LONG_PULSE_ANN = [PULSE_CLASS[RESET_LONG_PULSE],
    ['Pulse still on after %d us: reset' % LONG_PULSE_LIMIT_US, 'Long pulse', 'R']]
SYNC_WORD = [ANN_SYNC, ['syn', 'S']]
CATEGORY_NAMES = {0: (ANN_ADDRESS, 'A'), 1: (ANN_COMMAND, 'C'), 2: (ANN_DATA, 'D')}

class Decoder(srd.Decoder):
    api_version = 3
    id = 'qarnbus'
    name = 'qarn-bus'
    longname = 'qarn-bus words'
    desc = 'Pulse-width coded 11-bit words on one line.'
    license = 'gplv2+'
    inputs = ['logic']
    outputs = []
    tags = ['Embedded/industrial']
    channels = (
        {'id': 'line', 'name': 'Line', 'desc': 'Bus line, low during a pulse'},
    )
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
    )
    annotation_rows = (
        ('pulses', 'Pulses', tuple(range(8))),
        ('words', 'Words', tuple(range(8, 16))),
        ('warnings', 'Warnings', (ANN_WARNING,)),
    )

    def __init__(self):
        self.reset()

    def reset(self):
        self.samplerate = None
        self.sync_lost = True
        self.low = False
        self.pulse_anns = {}

    def metadata(self, key, value):
        if key == srd.SRD_CONF_SAMPLERATE:
            self.samplerate = value

    def start(self):
        self.out_ann = self.register(srd.OUTPUT_ANN)

    def us(self, samples):
        '''A width in samples as microseconds, for the texts.'''
        q, r = divmod(samples * 1000000, self.samplerate)
        return '%d us' % q if r == 0 else '%.2f us' % (samples * 1e6 / self.samplerate)

    def set_limits(self):
        # Each limit in samples, so that a width in samples compares as the
        # width in microseconds against the monitor's bounds.
        sr = self.samplerate
        def first_over(limit_us):
            return limit_us * sr // 1000000 + 1
        def first_from(limit_us):
            return -(-limit_us * sr // 1000000)
        self.no_pulse_samples = first_over(NO_PULSE_LIMIT_US)
        self.long_pulse_samples = first_over(LONG_PULSE_LIMIT_US)
        self.zero_min = first_from(100)
        self.zero_end = first_over(300)
        self.one_min = first_from(400)
        self.one_end = first_over(700)
        self.volatile_0_end = first_over(350)

    def classify(self, width):
        # The monitor's classes, tried in its order: 100 to 300 us a zero,
        # 400 to 700 a one, under 100 too short, over 700 too long, up to
        # 350 volatile 0, the rest volatile 1.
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

    def pulse_ann(self, width):
        '''The result and pulses-row annotation of a pulse that ended.'''
        ann = self.pulse_anns.get(width)
        if ann is None:
            r = self.classify(width)
            name, short = PULSE_NAMES[r]
            w = self.us(width)
            ann = (r, [PULSE_CLASS[r], ['%s: %s' % (name, w), '%s: %s' % (short, w), short]])
            self.pulse_anns[width] = ann
        return ann

    def read_bit(self):
        '''Waits for one pulse and measures it as the monitor does; returns
        the result and the samples where it begins and ends.'''
        ss = self.samplenum
        if not self.low:
            # A pulse already under way, the rest of a long one, is taken
            # at once; otherwise a falling edge, unless the wait runs out.
            self.wait([{0: 'f'}, {'skip': self.no_pulse_samples}])
            if not self.matched[0]:
                self.sync_lost = True
                self.put(ss, self.samplenum, self.out_ann, NO_PULSE_ANN)
                return RESET_NO_PULSE, ss, self.samplenum
            ss = self.samplenum
        self.wait([{0: 'r'}, {'skip': self.long_pulse_samples}])
        if not self.matched[0]:
            self.low = True
            self.put(ss, self.samplenum, self.out_ann, LONG_PULSE_ANN)
            return RESET_LONG_PULSE, ss, self.samplenum
        self.low = False
        r, ann = self.pulse_ann(self.samplenum - ss)
        self.put(ss, self.samplenum, self.out_ann, ann)
        return r, ss, self.samplenum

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
                self.put(first, es, self.out_ann, SYNC_WORD)

    def warn(self, ss, es, texts):
        self.put(ss, es, self.out_ann, [ANN_WARNING, texts])

    def read_word(self):
        '''Frames one word, or reports the reset that cuts it short.'''
        r, word_ss, es = self.read_bit()
        while r == BIT_ONE:
            r, word_ss, es = self.read_bit()
        word = 0
        for i in range(WORD_DATA_PULSES):
            r, ss, es = self.read_bit()
            if r >= 0:
                word |= r << i
                continue
            if r == RESET_NO_PULSE or r == RESET_LONG_PULSE:
                self.put(word_ss, es, self.out_ann, RESET_WORDS[r])
                return
            if r == WARN_TOO_LONG or r == WARN_VOLATILE_1:
                word |= 1 << i
            word |= -r << WORD_CODE_SHIFT | WORD_WARNING
            name = PULSE_NAMES[r][0]
            self.warn(ss, es, ['Bit %d: %s, %s' % (i, name.lower(), self.us(es - ss)),
                'Bit %d: %s' % (i, name.lower()), 'W'])
        r, ss, es = self.read_bit()
        stop_lost = r == BIT_ZERO
        if stop_lost:
            word |= WARN_STOP_BIT_LOST << WORD_CODE_SHIFT | WORD_WARNING
            self.sync_lost = True
            self.warn(ss, es, ['Stop bit lost: the stop pulse is a zero bit; sync lost',
                'Stop bit lost', 'W'])
        self.put(word_ss, es, self.out_ann, self.word_ann(word, stop_lost))

    def word_ann(self, word, stop_lost):
        if word == 0:
            return SYNC_WORD
        shown = '%03X' % (word & 0xFFF)
        category = word >> WORD_CATEGORY_SHIFT & 7
        ann, short = CATEGORY_NAMES.get(category, (ANN_WORD, '%d' % category))
        if word & WORD_WARNING:
            short += '!'
        return [ANN_STOP_LOST if stop_lost else ann, [shown, short]]

    def decode(self):
        if not self.samplerate:
            raise SamplerateError('Cannot decode without samplerate: the qarn-bus '
                'decoder measures pulse widths in microseconds. Give the capture its '
                'samplerate (a VCD $timescale, or samplerate= on the input format).')
        self.set_limits()
        (line,) = self.wait({'skip': 0})
        self.low = line == 0
        while True:
            self.hunt()
            self.read_word()

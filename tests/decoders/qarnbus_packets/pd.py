# SPDX-License-Identifier: GPL-3.0-or-later

import sigrokdecode as srd

# The warning codes as qarnbus --words names them.
WARNING_NAMES = {
    1: 'stop bit lost', 4: 'too long pulse', 5: 'too short pulse',
    6: 'volatile 0', 7: 'volatile 1',
}
CATEGORY_NAMES = {0: 'address', 1: 'command', 2: 'data'}


class Ann:
    PULSE, SYNC, WORD, RESET = range(4)


def warnings_text(warnings):
    '''Each warning with its data bit, then a lost stop bit, as qarnbus
    --words writes them.'''
    texts = ['%s (bit %d)' % (WARNING_NAMES[code], bit)
             for bit, code in enumerate(warnings[:-1]) if code is not None]
    if warnings[-1] is not None:
        texts.append(WARNING_NAMES[warnings[-1]])
    return '; '.join(texts)


class Decoder(srd.Decoder):
    api_version = 3
    id = 'qarnbus_packets'
    name = 'qarn-bus packets'
    longname = 'qarn-bus Python packets, as text'
    desc = 'The packets of the qarnbus decoder, for its tests.'
    license = 'gplv3+'
    inputs = ['qarnbus']
    outputs = []
    tags = ['Util']
    annotations = (
        ('pulse', 'Pulse'),
        ('sync', 'Sync'),
        ('word', 'Word'),
        ('reset', 'Reset'),
    )
    annotation_rows = (
        ('pulses', 'Pulses', (Ann.PULSE,)),
        ('words', 'Words', (Ann.SYNC, Ann.WORD, Ann.RESET)),
    )

    def reset(self):
        pass

    def start(self):
        self.out_ann = self.register(srd.OUTPUT_ANN)

    def decode(self, ss, es, data):
        ptype, pdata = data
        if ptype == 'PULSE':
            result, width, near = pdata
            text = 'PULSE|%d|%.3f|%s' % (
                result, width, '-' if near is None else near)
            self.put(ss, es, self.out_ann, [Ann.PULSE, [text]])
        elif ptype == 'SYNC':
            self.put(ss, es, self.out_ann, [Ann.SYNC, ['SYNC']])
        elif ptype == 'WORD':
            word, category, payload, warnings, address = pdata
            text = 'WORD|0x%04X|%s|0x%02X|%s|%s' % (
                word, CATEGORY_NAMES.get(category, category), payload,
                warnings_text(warnings),
                '-' if address is None else '0x%02X' % address)
            self.put(ss, es, self.out_ann, [Ann.WORD, [text]])
        elif ptype == 'RESET':
            self.put(ss, es, self.out_ann, [Ann.RESET, ['RESET|%d' % pdata]])

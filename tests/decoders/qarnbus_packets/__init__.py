# SPDX-License-Identifier: GPL-3.0-or-later

'''
The Python packets of the qarn-bus decoder, one annotation each, in a
text that tests compare: a decoder stacked on qarnbus, for
tests/sigrok_decoder_test.sh only.
'''

from .pd import Decoder

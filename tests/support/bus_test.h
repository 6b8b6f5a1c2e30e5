// SPDX-License-Identifier: GPL-3.0-or-later
// A fixture for tests that decode bus traffic: the machine replays a
// capture made by the test-signal generator from a description.
#pragma once

#include <string>
#include <string_view>

#include "platform/host/capture_input.h"
#include "platform/host/input/line_replay.h"
#include "siggen.h"
#include "support/machine_test.h"

class BusTest : public MachineTest {
protected:
    // Replays the traffic that `description` describes; the capture ends
    // after it, and with it the run, as a key press would end it.
    void replay(std::string_view description)
    {
        capture = siggen::to_vcd(description);
        capture_open_text(capture);
    }

    std::string capture;
};

// SPDX-License-Identifier: GPL-3.0-or-later
// --input-format: a libsigrok input module fed the input as it arrives, its options checked.
#include "platform/host/input/sigrok/sigrok_input_module.h"

#include <libsigrok/libsigrok.h>

#include <unistd.h>
#include <vector>

#include <cerrno>
#include <cstring>

#include "platform/host/console/console.h"
#include "platform/host/input/sigrok/capture_limits.h"
#include "platform/host/input/sigrok/sigrok_context.h"
#include "platform/host/input/sigrok/sigrok_options.h"

namespace {

// Read and handed to the module at once: as much as a pipe has waiting,
// up to this.
constexpr size_t kBlockSize = 1 << 18;

// The option of the module with that id, or null.
const sr_option* find_option(const sr_option** options, const std::string& id)
{
    // options may be null and the list ends at a null pointer; both stop the loop, so a module
    // without options simply finds nothing.
    for (size_t i = 0; options && options[i]; i++)
        if (id == options[i]->id)
            return options[i];
    return nullptr;
}

std::string option_ids(const sr_option** options)
{
    std::string ids;
    for (size_t i = 0; options && options[i]; i++)
        ids += (i ? ", " : "") + std::string(options[i]->id);
    return ids.empty() ? "none" : ids;
}

}  // namespace

SigrokInputModule::SigrokInputModule(int fd, std::string format)
    : SigrokCapture("capture"), fd_(fd), format_(std::move(format))
{
}

SigrokInputModule::~SigrokInputModule()
{
    // prepare() can return before either of these is made, so each is tested before it is freed.
    if (input_)
        sr_input_free(input_);
    if (block_)
        g_string_free(block_, TRUE);
}

bool SigrokInputModule::prepare(std::string* fault)
{
    SigrokArgument format;
    std::string what;
    if (!parse_sigrok_argument(format_.c_str(), true, &format, &what)) {
        *fault = "--input-format=" + format_ + ": " + what;
        return false;
    }
    if (!sigrok_context(fault))
        return false;
    const sr_input_module* module = sr_input_find(format.name.data());
    if (!module) {
        // The names are gathered only for the message: with a near match the fault suggests it,
        // without one it points to the list of formats.
        std::vector<std::string_view> names;
        for (const sr_input_module** m = sr_input_list(); m && *m; m++)
            names.emplace_back(sr_input_id_get(*m));
        std::string_view near = nearest_name(format.name, names);
        *fault = near.empty() ? "--input-format: libsigrok has no input format named " +
                                    quote(format.name) + " (sigrok-cli -L lists them)"
                              : "--input-format: libsigrok has no format " + quote(format.name) +
                                    ": did you mean " + std::string(near) + "?";
        return false;
    }
    const sr_option** options = sr_input_options_get(module);
    // The table owns what it holds: g_free for keys and g_variant_unref for values. Whatever is
    // inserted must therefore be a fresh copy or a reference of its own.
    GHashTable* values = g_hash_table_new_full(g_str_hash, g_str_equal, g_free,
                                               reinterpret_cast<GDestroyNotify>(g_variant_unref));
    // A bad setting clears this flag instead of returning at once, so that the option list and the
    // table are released on the failing path too.
    bool good = true;
    for (const SigrokSetting& setting : format.settings) {
        const sr_option* option = find_option(options, setting.key);
        GVariant* value = nullptr;
        if (!option)
            what = "no option " + quote(setting.key) + " (it has " + option_ids(options) + ")";
        else if ((what = setting_over_limit(setting.key, setting.value)).empty())
            value = sigrok_option_value(*option, setting.value, &what);
        if (!value) {
            *fault = "--input-format: the " + format.name + " input: " + what;
            good = false;
            break;
        }
        // g_variant_ref_sink() turns the floating reference into one the table can drop. A key
        // given twice replaces the earlier value, so in "samplerate=1m:samplerate=2m" the last one
        // counts.
        g_hash_table_insert(values, g_strdup(setting.key.c_str()), g_variant_ref_sink(value));
    }
    // The option pointers found above point into this list and must not be used after this.
    if (options)
        sr_input_options_free(options);
    if (good) {
        sigrok_said_clear();
        input_ = sr_input_new(module, values);
        // sr_input_new() reports failure only by null, with no code, so SR_ERR_ARG is passed on in
        // its place.
        if (!input_) {
            *fault = "--input-format: libsigrok refuses the " + format.name +
                     " input's options: " + sigrok_error(SR_ERR_ARG);
            good = false;
        }
    }
    g_hash_table_unref(values);
    if (!good)
        return false;
    block_ = g_string_sized_new(kBlockSize);
    set_position(format.name + " input");
    no_samplerate_ = "the samples have no samplerate (give one: --input-format=" + format.name +
                     ":samplerate=HZ)";
    // new_session() leaves its reason in state_.fault, while the caller of prepare() reads *fault,
    // so it is copied over.
    if (!new_session()) {
        *fault = state_.fault;
        return false;
    }
    return true;
}

bool SigrokInputModule::open()
{
    // Both are set only once prepare() has got through, so the capture cannot open without it.
    return input_ != nullptr && session_ != nullptr;
}

bool SigrokInputModule::pump()
{
    if (input_ended_)
        return false;
    if (!capture_wait_for_input(fd_, hooks_)) {
        state_.ended = true;  // a key ends the capture where it stands
        return false;
    }
    // The last read cut the string to what had come. It is set back to full size so that read()
    // may write kBlockSize bytes straight into its buffer.
    g_string_set_size(block_, kBlockSize);
    ssize_t n = read(fd_, block_->str, kBlockSize);
    if (n > 0) {
        // The module takes the string's length as the amount of data, so a read of 100 bytes must
        // leave a length of 100, not kBlockSize with stale bytes behind.
        g_string_set_size(block_, static_cast<gsize>(n));
        bytes_consumed_ += static_cast<uint64_t>(n);
        return send();
    }
    if (n == 0) {
        // End of input: the module is told, so that it can finish what it still holds. This call
        // still returns true; the next one returns false at the top.
        input_ended_ = true;
        sr_input_end(input_);
        // The input ran out before send() was given a device.
        if (!device_added_)
            fail("libsigrok finds no capture in the input");
        return true;
    }
    // A signal cut the read short and nothing was lost: the hook runs, if there is one, and the
    // next call reads again.
    if (errno == EINTR) {
        if (hooks_.wait_interrupted)
            hooks_.wait_interrupted();
        return true;
    }
    // A non-blocking descriptor with nothing to give yet is neither an end nor a fault.
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return true;
    fail(std::string("cannot read the capture: ") + std::strerror(errno));
    return false;
}

// Hands the block to the module; the first time it knows its channels,
// its device joins the session and the line is chosen.
bool SigrokInputModule::send()
{
    sigrok_said_clear();
    int ret = sr_input_send(input_, block_);
    if (ret != SR_OK) {
        fail("libsigrok cannot read it: " + sigrok_error(ret));
        return false;
    }
    if (device_added_)
        return true;
    sr_dev_inst* device = sr_input_dev_inst_get(input_);
    // The module may need more than the first block before it knows its channels; until then each
    // block is just fed to it.
    if (!device)
        return true;
    // Set before the line is chosen, so that the device joins the session once. pump() reads it
    // too, at the end of the input.
    device_added_ = true;
    sr_session_dev_add(session_, device);
    return choose_line(device);
}

// SPDX-License-Identifier: GPL-3.0-or-later
// --driver: the device found, configured by --config, acquiring with the line's channel enabled.
#include "platform/host/input/sigrok/sigrok_device.h"

#include <glib-unix.h>
#include <libsigrok/libsigrok.h>

#include <vector>

#include <string_view>

#include "platform/host/console/console.h"
#include "platform/host/input/sigrok/capture_limits.h"
#include "platform/host/input/sigrok/sigrok_context.h"
#include "platform/host/input/sigrok/sigrok_options.h"

namespace {

void free_config(gpointer data)
{
    auto* config = static_cast<sr_config*>(data);
    g_variant_unref(config->data);
    g_free(config);
}

// The channel group that holds the channel with that index, or null.
sr_channel_group* group_of(const sr_dev_inst* device, int index)
{
    for (GSList* g = sr_dev_inst_channel_groups_get(device); g; g = g->next) {
        auto* group = static_cast<sr_channel_group*>(g->data);
        for (GSList* c = group->channels; c; c = c->next)
            if (static_cast<const sr_channel*>(c->data)->index == index)
                return group;
    }
    return nullptr;
}

template <typename KeyWatch>
gboolean on_key(gint, GIOCondition, gpointer self)
{
    auto* key = static_cast<KeyWatch*>(self);
    if (key->is_key && !key->is_key())
        return G_SOURCE_CONTINUE;
    key->pressed = true;
    return G_SOURCE_REMOVE;
}

}  // namespace

SigrokDevice::SigrokDevice(std::string driver, const char* config)
    : SigrokCapture("device"), driver_(std::move(driver)), config_(config ? config : "")
{
}

SigrokDevice::~SigrokDevice()
{
    halt();
}

bool SigrokDevice::prepare(std::string* fault)
{
    if (!find_device(fault))
        return false;
    if (!choose_line(device_))
        return true;  // a capture fault, which the replay reports
    enable_line_only();
    if (!configure(fault))
        return false;
    GVariant* rate;
    if (sr_config_get(sr_dev_inst_driver_get(device_), device_, nullptr, SR_CONF_SAMPLERATE,
                      &rate) == SR_OK) {
        samples_.set_samplerate(g_variant_get_uint64(rate));
        g_variant_unref(rate);
    }
    no_samplerate_ = "the device gives no samplerate (set one: --config=samplerate=HZ)";
    behind_hint_ = "a lower samplerate keeps up: --config=samplerate=HZ";
    if (!new_session() || sr_session_dev_add(session_, device_) != SR_OK || !start_session()) {
        *fault = "--driver=" + driver_ + ": " + state_.fault;
        return false;
    }
    return true;
}

bool SigrokDevice::find_device(std::string* fault)
{
    SigrokArgument requested;
    std::string what;
    if (!parse_sigrok_argument(driver_.c_str(), true, &requested, &what)) {
        *fault = "--driver=" + driver_ + ": " + what;
        return false;
    }
    sr_context* context = sigrok_context(fault);
    if (!context)
        return false;
    sr_dev_driver* driver = nullptr;
    std::vector<std::string_view> names;
    for (sr_dev_driver** d = sr_driver_list(context); d && *d; d++) {
        names.emplace_back((*d)->name);
        if (requested.name == (*d)->name)
            driver = *d;
    }
    if (!driver) {
        std::string_view near = nearest_name(requested.name, names);
        *fault = near.empty() ? "--driver: libsigrok has no driver named " + quote(requested.name) +
                                    " (sigrok-cli -L lists them)"
                              : "--driver: libsigrok has no driver " + quote(requested.name) +
                                    ": did you mean " + std::string(near) + "?";
        return false;
    }
    sigrok_said_clear();
    int ret;
    {
        SignalsBlocked blocked;
        ret = sr_driver_init(context, driver);
    }
    if (ret != SR_OK) {
        *fault = "--driver=" + driver_ + ": the driver does not start: " + sigrok_error(ret);
        return false;
    }
    GSList* options = nullptr;
    for (const SigrokSetting& setting : requested.settings) {
        uint32_t key;
        what = setting_over_limit(setting.key, setting.value);
        GVariant* value = what.empty() ? sigrok_config_value(setting, &key, &what) : nullptr;
        if (!value) {
            g_slist_free_full(options, free_config);
            *fault = "--driver=" + driver_ + ": " + what;
            return false;
        }
        auto* config = g_new(sr_config, 1);
        *config = {key, g_variant_ref_sink(value)};
        options = g_slist_append(options, config);
    }
    sigrok_said_clear();
    GSList* devices;
    {
        SignalsBlocked blocked;
        devices = sr_driver_scan(driver, options);
    }
    g_slist_free_full(options, free_config);
    if (!devices) {
        *fault = "--driver=" + driver_ + ": no device found";
        if (!sigrok_said().empty())
            *fault += " (" + sigrok_said() + ")";
        return false;
    }
    device_ = static_cast<sr_dev_inst*>(devices->data);
    g_slist_free(devices);
    sigrok_said_clear();
    {
        SignalsBlocked blocked;
        ret = sr_dev_open(device_);
    }
    if (ret != SR_OK) {
        *fault = "--driver=" + driver_ + ": the device does not open: " + sigrok_error(ret);
        return false;
    }
    device_open_ = true;
    return true;
}

// Every channel but the line disabled, so that the device sends no more
// than the driver needs; a driver that refuses keeps them.  The demo
// driver keeps the data of the first N logic channels when N are enabled,
// whichever they are, so there the channels before the line stay on too.
void SigrokDevice::enable_line_only()
{
    bool keep_first = std::string_view(sr_dev_inst_driver_get(device_)->name) == "demo";
    for (GSList* l = sr_dev_inst_channels_get(device_); l; l = l->next) {
        auto* channel = static_cast<sr_channel*>(l->data);
        uint32_t index = static_cast<uint32_t>(channel->index);
        bool line = channel->type == SR_CHANNEL_LOGIC &&
                    (index == samples_.channel() || (keep_first && index < samples_.channel()));
        sr_dev_channel_enable(channel, line);
    }
}

// Each setting of --config in turn; one that the driver takes only for a
// channel group (a demo device's pattern) goes to the line's group.
bool SigrokDevice::configure(std::string* fault)
{
    if (config_.empty())
        return true;
    SigrokArgument config;
    std::string what;
    if (!parse_sigrok_argument(config_.c_str(), false, &config, &what)) {
        *fault = "--config=" + config_ + ": " + what;
        return false;
    }
    const sr_channel_group* group = group_of(device_, static_cast<int>(samples_.channel()));
    for (const SigrokSetting& setting : config.settings) {
        uint32_t key;
        what = setting_over_limit(setting.key, setting.value);
        GVariant* value = what.empty() ? sigrok_config_value(setting, &key, &what) : nullptr;
        if (!value) {
            *fault = "--config: " + what;
            return false;
        }
        int k = static_cast<int>(key);
        bool for_group = group &&
                         !(sr_dev_config_capabilities_list(device_, nullptr, k) & SR_CONF_SET) &&
                         (sr_dev_config_capabilities_list(device_, group, k) & SR_CONF_SET);
        sigrok_said_clear();
        int ret = sr_config_set(device_, for_group ? group : nullptr, key, value);
        if (ret != SR_OK) {
            *fault = "--config: the device refuses " + setting.key + "=" + setting.value + ": " +
                     sigrok_error(ret);
            return false;
        }
    }
    return true;
}

bool SigrokDevice::pump()
{
    if (!running_)
        return false;
    if (hooks_.stop_fd >= 0 && !key_watch_ && !key_.pressed) {
        key_.is_key = hooks_.stop_fd_key;
        key_watch_ = g_unix_fd_add(hooks_.stop_fd, G_IO_IN, on_key<KeyWatch>, &key_);
    }
    if (!g_main_context_pending(nullptr) && hooks_.wait_begins)
        hooks_.wait_begins();
    g_main_context_iteration(nullptr, TRUE);
    // Ctrl-C during the wait, acted on between two of libsigrok's events.
    if (hooks_.wait_interrupted)
        hooks_.wait_interrupted();
    if (key_.pressed) {
        key_watch_ = 0;
        state_.ended = true;
        return false;
    }
    return true;
}

void SigrokDevice::halt()
{
    if (key_watch_) {
        g_source_remove(key_watch_);
        key_watch_ = 0;
    }
    stop_session();
    if (device_open_) {
        sr_dev_close(device_);
        device_open_ = false;
    }
}

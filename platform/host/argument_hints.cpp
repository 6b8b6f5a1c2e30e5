// SPDX-License-Identifier: GPL-3.0-or-later
// The hints after a refused argument or a capture named as one, with the command to type instead.
#include "platform/host/argument_hints.h"

#include <sys/stat.h>

#include <cstring>
#include <string_view>

#include "platform/host/console/console.h"
#include "platform/host/host_options.h"

namespace {

// An option of the program that takes a value, and an example of it.
struct ValueOption {
    char letter;
    const char* meaning;
    // Shown in a hint when the user's own value is missing or unusable, so each one must be a
    // value that its option accepts.
    const char* example;
    const char* value_name;  // "value" or "file name"
};

const ValueOption kValueOptions[] = {
    {'b', "trace memory size", "4096", "value"},
    {'m', "mode", "0", "value"},
    {'t', "trigger data", "0x205", "value"},
    {'d', "trigger delay", "10", "value"},
    {'o', "the listing's file", "out.txt", "file name"},
    {'p', "port base address", "0x378", "value"},
};

// Matches on the second character alone: "-b", "-b4096" and "/bus" all give the entry for 'b'.
// Null comes back for a null argument, for one without a leading '-' or '/', for a lone "-" and
// for a letter outside the table, capitals included.
const ValueOption* value_option(const char* arg)
{
    if (!arg || (arg[0] != '-' && arg[0] != '/') || arg[1] == '\0')
        return nullptr;
    for (const ValueOption& option : kValueOptions)
        if (option.letter == arg[1])
            return &option;
    return nullptr;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool names_file(const char* arg)
{
    // Whatever exists and is no directory counts, so a device or a pipe does too; if stat fails
    // for whatever reason, the answer is no.
    struct stat st;
    return stat(arg, &st) == 0 && !S_ISDIR(st.st_mode);
}

// An argument as the shell would need it typed.
std::string shell_quoted(const std::string& arg)
{
    // An empty argument has to be quoted as well, or it would vanish from the command.
    if (!arg.empty() && arg.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789_-+=/.,:@%") == std::string::npos)
        return arg;
    std::string quoted = "'";
    for (char c : arg) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // added and the quoting reopened: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted.append("'\\''");
        else
            quoted.push_back(c);
    }
    quoted.push_back('\'');
    return quoted;
}

// The command with the capture `file` on standard input in place of the
// argument, the user's other arguments as typed.
std::string capture_command(const CommandLine& line, const char* file)
{
    std::string command = "qarnbus";
    // Compares pointers, not text: `file` is left out only where it is the very pointer held in
    // `typed`, and another argument spelled the same stays. Index 0 is skipped because the command
    // name is already there.
    for (size_t i = 1; i < line.typed.size(); i++)
        if (line.typed[i] != file) {
            command.push_back(' ');
            command.append(shell_quoted(line.typed[i]));
        }
    return command + " < " + shell_quoted(file);
}

// With "-o" and the value "out.txt" this gives "-o takes its file name right after the letter:
// -oout.txt". A null value falls back to the table's example.
std::string value_after_letter(const char* option, const ValueOption& o, const char* value)
{
    return std::string(option, 2) + " takes its " + o.value_name +
           " right after the letter: " + std::string(option, 2) + (value ? value : o.example);
}

constexpr size_t kHintColumns = kHostColumns;

// For an argument that the program refused without a message; within 80
// columns where the argument allows, the list's pointer on a line of its
// own where it does not.
std::string no_option(const char* arg)
{
    const std::string hint = std::string(arg) + " is no option of the monitor's";
    const std::string list = "qarnbus --help lists them";
    return hint + (hint.size() + 2 + list.size() <= kHintColumns ? ": " : "\n") + list;
}

// For a "--..." that is none of the host's options: the nearest of them,
// with the value as typed when the line has room for it.
std::string long_option_hint(const char* arg)
{
    std::string_view typed(arg + 2);
    size_t equals = typed.find('=');
    std::string_view name = typed.substr(0, equals);
    const std::string list = "qarnbus --help has the list";
    std::string_view near = nearest_name(name, host_option_names());
    if (near.empty())
        return std::string(arg) + " is no option: qarnbus --help lists them";
    std::string meant = "--" + std::string(near);
    std::string hint = std::string(arg) + ": did you mean " + meant;
    if (equals != std::string_view::npos)
        hint += typed.substr(equals);
    hint += "? " + list;
    if (hint.size() <= kHintColumns || equals == std::string_view::npos)
        return hint;
    return "--" + std::string(name) + "=...: did you mean " + meant + "=...? " + list;
}

}  // namespace

std::string refused_argument_hint(const CommandLine& line, int refused)
{
    const std::vector<const char*>& args = line.program;
    if (refused <= 0 || static_cast<size_t>(refused) >= args.size())
        return "";
    const char* arg = args[refused];
    const char* next = static_cast<size_t>(refused) + 1 < args.size() ? args[refused + 1] : nullptr;

    // The value of an option given alone, which the program read as an
    // empty value ("can't open " for -o) and then refused as an argument.
    const char* before = args[refused - 1];
    if (const ValueOption* o = value_option(before); o && before[2] == '\0') {
        if ((o->letter == 'o' && arg[0] != '-') ||
            ((o->letter == 'd' || o->letter == 'p') && is_digit(arg[0])))
            return value_after_letter(before, *o, arg);
    }
    if (names_file(arg)) {
        std::string command = capture_command(line, arg);
        std::string head = "captures are read from standard input:";
        return head + (head.size() + 1 + command.size() <= kHintColumns ? " " : "\n") + command;
    }

    if (arg[0] != '-' && arg[0] != '/')
        return "";
    if (std::strncmp(arg, "--", 2) == 0 && arg[2] != '\0')
        return long_option_hint(arg);
    const char* value = arg + 2;
    switch (arg[1]) {
    case 'h':
    case 'H':
    case '?':
        for (const char* help : {"h", "H", "?", "help"})
            if (std::strcmp(arg + 1, help) == 0)
                return "for help, see qarnbus --help and man qarnbus";
        return no_option(arg);
    case 's':
        if (std::strcmp(arg + 1, "slave") == 0)
            return "";
        return no_option(arg);
    case 'm':
        if (std::strcmp(arg + 1, "master") == 0)
            return "";
        break;
    case 'b':
        break;
    case 't':
        if (std::strncmp(value, "imer", 4) == 0)
            return std::string("the timer is chosen with ") + arg[0] + "timer0 or " + arg[0] +
                   "timer2";
        break;
    default:
        return "";
    }
    const ValueOption& o = *value_option(arg);
    if (value[0] == '\0')
        return value_after_letter(arg, o, next && is_digit(next[0]) ? next : nullptr);
    if ((value[0] == '-' || value[0] == '+') && is_digit(value[1]))
        return std::string(arg, 2) + " takes a number without a sign: " + std::string(arg, 2) +
               o.example;
    std::string hint = "'";
    hint.append(value).append("' is not a number for ").append(arg, 2);
    return hint;
}

std::string slash_path_hint(const CommandLine& line, int accepted_end)
{
    const std::vector<const char*>& args = line.program;
    for (int i = 1; i < accepted_end && static_cast<size_t>(i) < args.size(); i++) {
        const char* arg = args[i];
        if (arg[0] != '/' || !names_file(arg))
            continue;
        const ValueOption* o = value_option(arg);
        std::string read_as = std::string(arg, 2);
        if (o)
            read_as += std::string(" (") + o->meaning + ")";
        return std::string(arg) + " was read as the option " + read_as +
               "\na capture goes on standard input: " + capture_command(line, arg);
    }
    return "";
}

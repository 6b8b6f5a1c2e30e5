// SPDX-License-Identifier: GPL-3.0-or-later
// Output files claimed and opened by device and inode, refused where one is another or the capture.
#include "platform/host/console/output_guard.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/console/streams.h"

namespace {

// A regular file by its device and inode, or a file still to be created by
// its directory's device and inode and its name there.
struct FileId {
    enum Kind { kNone, kFile, kToCreate } kind = kNone;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string entry;  // kToCreate: the name in the directory

    bool operator==(const FileId& other) const
    {
        return kind != kNone && kind == other.kind && dev == other.dev && ino == other.ino &&
               entry == other.entry;
    }
};

FileId id_of_open(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return {FileId::kFile, st.st_dev, st.st_ino, {}};
}

FileId id_of_name(const std::string& name)
{
    struct stat st;
    if (stat(name.c_str(), &st) == 0)
        return S_ISREG(st.st_mode) ? FileId{FileId::kFile, st.st_dev, st.st_ino, {}} : FileId{};
    if (errno != ENOENT)
        return {};
    size_t slash = name.rfind('/');
    std::string dir = slash == std::string::npos ? "." : name.substr(0, slash + 1);
    std::string entry = slash == std::string::npos ? name : name.substr(slash + 1);
    if (entry.empty() || entry == "." || entry == ".." || stat(dir.c_str(), &st) != 0)
        return {};
    return {FileId::kToCreate, st.st_dev, st.st_ino, entry};
}

struct Claim {
    std::string label;
    std::string name;
    std::string kind;
    FileId id;
};

struct OutputGuard {
    FileId input;
    std::string input_label;
    std::vector<Claim> claims;
};

OutputGuard guard;
void (*interrupt_hook)();

// Whether `id` is the capture's file or that of a claim other than `self`
// (and of another kind); `other` then names it.
bool clashes(const FileId& id, const std::string& kind, const Claim* self, std::string* other)
{
    if (id == guard.input) {
        *other = guard.input_label;
        return true;
    }
    for (const Claim& claim : guard.claims) {
        if (&claim == self || (!kind.empty() && claim.kind == kind) || !(claim.id == id))
            continue;
        *other = claim.label;
        return true;
    }
    return false;
}

// An output's option without its file ("-o", "--words"), or "" for a
// label that names no option ("the capture on standard input").
std::string option_of(const std::string& label)
{
    if (label.rfind("--", 0) == 0 && label.find('=') != std::string::npos)
        return label.substr(0, label.find('='));
    if (label.rfind("-o", 0) == 0 && label.size() > 2)
        return "-o";
    return "";
}

// Two options whose files would pass 80 columns on one line: the options
// alone, then each with its file on a line of its own.
void refuse(const std::string& label, const std::string& other)
{
    const char* tail = " are the same file; nothing is written";
    std::string a = option_of(label), b = option_of(other);
    if (label.size() + 5 + other.size() + std::strlen(tail) <= kHostColumns || a.empty() ||
        b.empty()) {
        host_message("%s and %s%s", label.c_str(), other.c_str(), tail);
        return;
    }
    host_message("%s and %s%s:", a.c_str(), b.c_str(), tail);
    host_message("%s", label.c_str());
    host_message("%s", other.c_str());
}

Claim* find_claim(const char* label, const char* name)
{
    for (Claim& claim : guard.claims)
        if (claim.label == label && claim.name == name)
            return &claim;
    return nullptr;
}

}  // namespace

void output_guard_input(int fd, const char* label)
{
    guard.input = id_of_open(fd);
    guard.input_label = label;
}

bool output_claim_stream(int fd, const char* label)
{
    FileId id = id_of_open(fd);
    if (!(id == guard.input)) {
        guard.claims.push_back({label, {}, "stream", id});
        return true;
    }
    if (fd == STDERR_FILENO) {
        int away = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (away < 0)
            away = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (away >= 0) {
            dup2(away, STDERR_FILENO);
            close(away);
        }
    }
    refuse(label, guard.input_label);
    return false;
}

bool output_claim(const char* label, const char* name, const char* kind)
{
    FileId id = id_of_name(name);
    std::string other;
    if (clashes(id, kind, nullptr, &other)) {
        refuse(label, other);
        return false;
    }
    guard.claims.push_back({label, name, kind, id});
    return true;
}

OutputFile output_open(const char* label, const char* name, bool append, const char* kind)
{
    if (!find_claim(label, name) && !output_claim(label, name, kind))
        return {-1, true};
    Claim* claim = find_claim(label, name);
    // Never O_TRUNC: the file is emptied only once it has passed the check.
    int fd;
    while ((fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : 0), 0666)) < 0 &&
           errno == EINTR)
        if (interrupt_hook)
            interrupt_hook();
    if (fd < 0)
        return {-1, false};
    FileId id = id_of_open(fd);
    std::string other;
    if (clashes(id, claim->kind, claim, &other)) {
        close(fd);
        refuse(label, other);
        return {-1, true};
    }
    claim->id = id;
    if (!append && id.kind == FileId::kFile && ftruncate(fd, 0) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return {-1, false};
    }
    return {fd, false};
}

bool output_check(const char* name)
{
    struct stat st;
    int fd = -1;
    bool exists = stat(name, &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
    } else if (exists) {
        if (!S_ISREG(st.st_mode))
            return true;  // opening a fifo would end its reader's input
        fd = open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    } else if (errno == ENOENT) {
        fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd >= 0)
            unlink(name);
        else if (errno == EEXIST)
            return true;  // a dangling symbolic link, or made meanwhile
    }
    if (fd >= 0) {
        close(fd);
        return true;
    }
    host_message("cannot create %s: %s", name, std::strerror(errno));
    return false;
}

void output_guard_on_interrupt(void (*hook)())
{
    interrupt_hook = hook;
}

void output_guard_reset()
{
    guard = OutputGuard{};
}

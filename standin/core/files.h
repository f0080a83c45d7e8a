// Every file the core reads, writes, creates or deletes, by the path a
// request or a configuration names.
//
// Confined (the privileged helper starts the core with "--confine DIR"), a
// path is resolved once, beneath a descriptor of DIR opened at start-up: no
// link is followed anywhere on the way and ".." cannot climb out. The read,
// write, creation or removal then goes through the descriptors that this
// resolution produced, never through the path again, so whoever may write in
// DIR gains nothing by swapping a directory for a link between our check and
// our use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::core {

// Sets the directory every path must lie in; unset, nothing is confined.
// Called once at start-up, before any request is read. `ownWalk` resolves by
// our own walk of directory descriptors even where the kernel offers
// openat2 (the walk is what runs where it does not). `pauseReads` stops the
// core (SIGSTOP) twice in every read: after the file is opened and before
// its name is checked again, so that a test can change the home in between.
void setConfinement(const std::string& root, bool ownWalk = false, bool pauseReads = false);

// The whole file, at most `limit` bytes; none with the reason in `err`.
// Confined, only a file whose one name is the one read is answered: a file
// with another link, or whose name no longer leads to it once it was read,
// is refused.
// `mtime` (when given) receives its modification time in seconds.
std::optional<std::string> readFile(const std::string& path, size_t limit, std::string* err,
                                    int64_t* mtime = nullptr);
// Replaces the file with `data` through a temporary file beside it, making
// missing directories on the way. The old file is renamed over, never
// written into, so another name of it keeps its bytes.
bool writeFileAtomic(const std::string& path, std::string_view data, std::string* err);
// Makes the directory and every missing one above it.
bool makeDirectories(const std::string& path, std::string* err);
// Deletes the file, or the directory with everything in it; a missing path
// is no error. Links are deleted, never followed.
bool removeAll(const std::string& path, std::string* err);

}  // namespace quorvel::core

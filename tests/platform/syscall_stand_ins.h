#pragma once
// The test programs that link syscall_stand_ins.cpp get stand-ins for a few
// system calls ahead of the C library's: they do what the system does unless
// a test asks otherwise, so that a test can make a lock fail, see what is
// flushed, change the disk at the moment something is removed, or keep a
// folder from being opened.
#include <atomic>
#include <functional>

namespace mv::test {

// While set, flock() fails with ENOLCK, as on a file system without locks
// (some network homes). Forked children inherit it.
extern std::atomic<bool> flock_fails;

// When set, called with each descriptor handed to fsync(), before it is
// flushed. Set and cleared by one test while no other thread flushes.
extern std::function<void(int fd)> on_fsync;

// Called once, just before the next removal of a name (unlink, unlinkat,
// rmdir) goes to the system, once armed. Set by one test while no other
// thread removes anything.
extern std::function<void()> before_removal;
extern std::atomic<bool> before_removal_armed;

// When set, called with the name handed to each open, openat, mkdir,
// mkdirat, rename or renameat (the source name for a rename), before it
// goes to the system: a test changes the disk at the moment a name is first
// touched. Called from any thread; set and cleared by one test while no
// other thread works on files.
extern std::function<void(const char* name)> before_touch;

// While set, openat() of exactly this name (as handed to the call: the last
// part of a path opened from its folder) fails with `open_fails_with`, as a
// folder does when the process is out of descriptors or lacks the rights
// (which a test run as root never does). Forked children inherit it.
extern std::atomic<const char*> open_fails_for;
extern std::atomic<int> open_fails_with;

}  // namespace mv::test

#pragma once
// This test program links stand-ins for two system calls ahead of the C
// library's (syscall_stand_ins.cpp): they do what the system does unless a
// test asks otherwise, so that a test can make a lock fail or see what is
// flushed.
#include <atomic>
#include <functional>

namespace mv::test {

// While set, flock() fails with ENOLCK, as on a file system without locks
// (some network homes). Forked children inherit it.
extern std::atomic<bool> flock_fails;

// When set, called with each descriptor handed to fsync(), before it is
// flushed. Set and cleared by one test while no other thread flushes.
extern std::function<void(int fd)> on_fsync;

}  // namespace mv::test

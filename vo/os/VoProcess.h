// The process this code runs in, as fork() makes new ones: one count of the
// forks it came out of as a child, and the work a child does at once after
// the fork.
#pragma once

#include <cstdint>

// The forks this process came out of as a child (0 in the process that
// loaded the module): something made under another count was made by an
// ancestor. A load, no system call.
uint32_t voProcessGeneration();

// Runs the hook in the child of every later fork, after the count has moved
// on, before fork() returns there. Hooks run in the order they were added;
// at most 8. False when there is no room left.
bool voOnForkChild(void (*hook)());

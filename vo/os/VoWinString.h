// The platform test that decides whether the UTF-16 forms of the system
// calls are used, for the wrappers that take both paths.
#pragma once

// Flag values: not yet known, the UTF-16 calls, the ANSI calls.
constexpr int VO_PLATFORM_UNKNOWN = -1;
constexpr int VO_PLATFORM_UTF16 = 0;
constexpr int VO_PLATFORM_ANSI = 1;

// Settles the flag. The system calls here all take UTF-16 or UTF-8 text, so
// the platform is never one that needs the ANSI forms.
void winCheckPlatform();
// The flag, settled first when still unknown.
int winPlatformFlag();

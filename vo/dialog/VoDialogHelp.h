// Dialog helpers: help topics, window centring and the About page's
// scrolling icons.
#pragma once

#include "vo/dialog/VoDialog.h"
#include "vo/os/VoLibrary.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

// The About page's scrolling icons.
struct IconAnimation {
    VoModule resourceModule = nullptr;
    VoWindow pageWindow = nullptr;
    std::thread thread;
    std::atomic<int> stop{0};   // set by the page's thread, read by the animation's
    uint32_t iconIds[4] = {0, 0, 0, 0};
};

// Shows a help topic of the driver's help folder ("HelpRootDirectory" of
// its section in odbcinst.ini): 0 shown, 1 not (a box says why).
int voDisplayHelpW(const char16_t* driverDescription, const char* topic, const char* helpSet);
// "File:///" and the folder into buffer (bytes); 0, or 1 (with the box
// 1526/1525) when the driver has no help folder.
int voGetHelpRootUrlW(const char16_t* driverDescription, char* buffer, std::size_t bytes);
// Opens ROOT/SET/TOPIC.htm with xdg-open when it is installed; backslashes
// of the root become '/'. 0 when started.
int voOpenHelpTopic(const char* rootUrl, const char* helpSet, const char* topic);

// Where a window of width x height goes when centred on a reference
// rectangle inside a screen: never left of or above 0, never past the
// screen's right or bottom edge (0 when the window is larger).
void winCenterPosition(int refLeft, int refTop, int refWidth, int refHeight, int width, int height,
                       int screenWidth, int screenHeight, int* x, int* y);

// One frame of the About page's icons: frame k draws icon (r + j) mod 4 at
// y = 15 - 4p + 32j (p = k mod 8, r = (k / 8) mod 4) for j below the
// count returned (4 when p is 0, else 5). icons and ys get up to 5 entries.
int winScrollIconsFrame(uint32_t k, int icons[5], int ys[5]);
// The thread procedure: a frame every 500 ms until the stop flag is set.
void winScrollIconsThread(IconAnimation* animation);

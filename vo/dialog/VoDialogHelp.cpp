// Help display, centring and the About page's icon animation.
#include "vo/dialog/VoDialogHelp.h"
#include "vo/VoResourceModule.h"
#include "vo/profile/VoProfile.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

// Finds a driver's help folder through its odbcinst.ini section, turns it into a file URL and
// hands a topic page to xdg-open. voDisplayHelpW chains the two steps and stops if the first
// fails. The rest is arithmetic for the dialogs: a clamped centring calculation, and the frame
// positions of a looping icon strip with the thread that paces it until its stop flag is set.
extern char** environ;

int voGetHelpRootUrlW(const char16_t* driverDescription, char* buffer, std::size_t bytes)
{
    if (buffer == nullptr || bytes == 0)
        return 1;
    buffer[0] = 0;
    std::string section = voDialogUtf8(driverDescription != nullptr ? driverDescription : u"");
    // The limit counts UTF-8 bytes, not UTF-16 units, and a name over it fails without a message
    // box.
    if (section.size() > 255)
        return 1;
    char folder[260] = {0};
    voGetOdbcInstIniString(section.c_str(), "HelpRootDirectory", "", folder, sizeof folder);
    if (folder[0] == 0) {
        char16_t text[VO_RESOURCE_STRING_UNITS];
        char16_t caption[VO_RESOURCE_STRING_UNITS];
        winLoadResourceStringW(text, 1526);
        winLoadResourceStringW(caption, 1525);
        voMessageBoxW(nullptr, text, caption, VO_MB_OK);
        return 1;
    }
    std::string url = std::string("File:///") + folder;
    // The equal case fails too, because the terminating zero needs a byte of its own.
    if (url.size() >= bytes)
        return 1;
    std::memcpy(buffer, url.c_str(), url.size() + 1);
    return 0;
}

int voOpenHelpTopic(const char* rootUrl, const char* helpSet, const char* topic)
{
    std::string url(rootUrl);
    for (char& c : url)
        if (c == '\\')
            c = '/';
    while (url.size() > 8 && url.back() == '/')
        url.pop_back();
    url += '/';
    url += helpSet;
    url += '/';
    url += topic;
    url += ".htm";
    // The help shows in the user's browser; without xdg-open there is none.
    char program[] = "xdg-open";
    char* argv[] = {program, url.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0)
        return 1;
    // Blocks until xdg-open itself exits, which also reaps the child; a nonzero exit status counts
    // as failure.
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

int voDisplayHelpW(const char16_t* driverDescription, const char* topic, const char* helpSet)
{
    // Large enough for any folder found: 8 bytes of scheme, up to 259 of folder and the zero make
    // 268.
    char url[280];
    if (voGetHelpRootUrlW(driverDescription, url, sizeof url) != 0)
        return 1;
    return voOpenHelpTopic(url, helpSet, topic);
}

void winCenterPosition(int refLeft, int refTop, int refWidth, int refHeight, int width, int height,
                       int screenWidth, int screenHeight, int* x, int* y)
{
    int px = refLeft + (refWidth - width) / 2;
    int py = refTop + (refHeight - height) / 2;
    px = px < 0 ? 0 : px;
    py = py < 0 ? 0 : py;
    // The far edges are checked after the clamp to 0; an oversized window is pinned to 0, since
    // screenWidth - width would be negative.
    if (width > screenWidth)
        px = 0;
    else if (px + width > screenWidth)
        px = screenWidth - width;
    if (height > screenHeight)
        py = 0;
    else if (py + height > screenHeight)
        py = screenHeight - height;
    *x = px;
    *y = py;
}

int winScrollIconsFrame(uint32_t k, int icons[5], int ys[5])
{
    // Icons rise 4 pixels a frame and r moves on every 8 frames, which hides the jump: k = 7 has
    // icon 1 at y = 19, and k = 8 has it first at y = 15.
    int p = static_cast<int>(k % 8);
    int r = static_cast<int>((k / 8) % 4);
    int count = p == 0 ? 4 : 5;
    for (int j = 0; j < count; ++j) {
        icons[j] = (r + j) % 4;
        ys[j] = 15 - 4 * p + 32 * j;
    }
    return count;
}

void winScrollIconsThread(IconAnimation* animation)
{
    // The icons are the page's own controls 601 to 604; the page draws them
    // where the frame puts them, so the thread only keeps time.
    for (uint32_t k = 0;; ++k) {
        int icons[5];
        int ys[5];
        winScrollIconsFrame(k, icons, ys);
        // Ten sleeps of 50 ms make one frame, so a stop request is noticed within about 50 ms
        // instead of 500.
        for (int slice = 0; slice < 10; ++slice) {
            if (animation->stop.load() != 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

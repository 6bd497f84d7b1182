/*
 * Shows a one-line percentage meter on stderr, only when stderr is a terminal and the tool is not
 * quiet, and redraws it only when the whole percent changes.
 */
#include "patchtool/progress.h"

#include <cstdio>

#include "patchtool/commands.h"
#include "patchtool/tool_platform.h"

namespace tool {

Progress::Progress(const std::string& what, uint64_t total)
    : active_(!gQuiet && stderrIsTerminal() != 0), what_(what), total_(total)
{
}

Progress::~Progress() { clear(); }

void Progress::clear()
{
    if (active_ && shownPercent_ >= 0) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
    shownPercent_ = -1;
}

void Progress::restart(uint64_t total)
{
    total_ = total;
    done_ = 0;
    shownPercent_ = -1;
}

void Progress::setItem(const std::string& item)
{
    item_ = item;
    // Forgetting the shown percent makes the new item's name appear even when the percent has not
    // changed.
    shownPercent_ = -1;
    draw();
}

void Progress::advance(uint64_t bytes)
{
    done_ += bytes;
    draw();
}

void Progress::draw()
{
    if (!active_)
        return;
    // A zero total shows 100%. With 3 MiB done of 8, the sum is 300/8, so 37.
    int percent = total_ ? static_cast<int>(done_ * 100 / total_) : 100;
    if (percent == shownPercent_)
        return;
    shownPercent_ = percent;
    std::fprintf(stderr, "\r\033[K%s %3d%% (%llu of %llu MiB) %s", what_.c_str(), percent,
                 static_cast<unsigned long long>(done_ >> 20), static_cast<unsigned long long>(total_ >> 20),
                 item_.c_str());
    std::fflush(stderr);
}

} // namespace tool

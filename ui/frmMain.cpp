#include "ui/frmMain.h"

#include "src/ProgramTitle.h"

namespace frmMain {

namespace {

constexpr int ClientWidthTwips = 7275;
constexpr int ClientHeightTwips = 1500;

platform::WindowHandle window = 0;

void Load() {
    window = platform::CreateTopLevelWindow(ProgramTitle, ClientWidthTwips, ClientHeightTwips, {});
}

}  // namespace

platform::WindowHandle Handle() {
    if (window == 0) Load();
    return window;
}

void Show() { platform::ShowTopLevelWindow(Handle()); }

}  // namespace frmMain

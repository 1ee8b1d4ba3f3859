// The application-wide Qt settings of the vaqplay program: its name, version, desktop entry
// and window icon.
#pragma once

namespace vaq::qt {

// Call once after the QApplication is made. No display name is set: Qt would append it to
// every native title, and the window's titles are its own texts exactly.
void SetUpApplication();

}  // namespace vaq::qt

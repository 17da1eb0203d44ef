// Message boxes, message processing and the busy cursor of the platform.
// Without a user interface they fall back to the console and do nothing.
// A build with the settings dialog starts with Qt-based hooks, which act
// while a Qt application exists and fall back to the console otherwise.
#pragma once

#include <string>
#include <string_view>

namespace kiv {

struct UiHooks {
  void (*errorBox)(const std::string& caption, const std::string& text);
  char (*confirm)(const std::string& caption, const std::string& text,
                  bool defaultYes);
  void (*processMessages)();
  void (*busyCursor)(bool on);
};

// Installs hooks (null members take the build's defaults); returns the
// previous set.
UiHooks SetUiHooks(const UiHooks& hooks);
// The build's default set, defined by the layer that provides the user
// interface: Qt-based hooks in a build with the settings dialog, the console
// set otherwise.
UiHooks BuildUiHooks();
// The console set: errors to stderr, the default button answers, no
// messages to process, no cursor.
UiHooks ConsoleUiHooks();

// The host application's title (the program name).
std::string ApplicationTitle();
// Modal error box, caption "Error from " + the application title.
void ShowErrorBox(std::string_view text);
// Modal Yes/No box, caption the application title + ": Confirmation";
// returns 'Y' for Yes, 'N' otherwise.
char Confirm(std::string_view text, bool defaultYes);
// Handles the calling thread's pending window messages.
void ProcessMessages();
void BusyCursor(bool on);

}  // namespace kiv

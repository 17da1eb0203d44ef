/*
 * Sends error boxes, confirmations, message processing and cursor changes through one process-wide
 * table of function pointers. The table is filled from the build's defaults on first use, and
 * SetUiHooks rewrites it in place. The public functions add the captions and call whatever is
 * installed at that moment.
 */
#include "platform/dialogs.h"

#include <cerrno>
#include <cstdio>

#if KIV_WITH_DIALOG
#endif

namespace kiv {
namespace {

void ConsoleErrorBox(const std::string& caption, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

// Without a user to ask, the default button answers.
char DefaultAnswer(const std::string&, const std::string&, bool defaultYes) {
  return defaultYes ? 'Y' : 'N';
}

void Nothing() {}
void NoCursor(bool) {}

UiHooks DefaultUiHooks() { return BuildUiHooks(); }

UiHooks& Hooks() {
  static UiHooks hooks = DefaultUiHooks();
  return hooks;
}

}  // namespace

#if !KIV_WITH_DIALOG
UiHooks BuildUiHooks() { return ConsoleUiHooks(); }
#endif

UiHooks ConsoleUiHooks() { return {ConsoleErrorBox, DefaultAnswer, Nothing, NoCursor}; }

UiHooks SetUiHooks(const UiHooks& hooks) {
  // Copied before the writes below, because Hooks() refers to the live table.
  UiHooks previous = Hooks();
  const UiHooks defaults = DefaultUiHooks();
  UiHooks& h = Hooks();
  // A null member brings back the build's default, not the hook installed until now.
  h.errorBox = hooks.errorBox ? hooks.errorBox : defaults.errorBox;
  h.confirm = hooks.confirm ? hooks.confirm : defaults.confirm;
  h.processMessages = hooks.processMessages ? hooks.processMessages : defaults.processMessages;
  h.busyCursor = hooks.busyCursor ? hooks.busyCursor : defaults.busyCursor;
  return previous;
}

// glibc's short name is argv[0] without its directory part.
std::string ApplicationTitle() { return program_invocation_short_name; }

void ShowErrorBox(std::string_view text) {
  Hooks().errorBox("Error from " + ApplicationTitle(), std::string(text));
}

char Confirm(std::string_view text, bool defaultYes) {
  return Hooks().confirm(ApplicationTitle() + ": Confirmation", std::string(text),
                         defaultYes);
}

void ProcessMessages() { Hooks().processMessages(); }
void BusyCursor(bool on) { Hooks().busyCursor(on); }

}  // namespace kiv

#include "platform/dialogs.h"

#include <cerrno>
#include <cstdio>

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

UiHooks& Hooks() {
  static UiHooks hooks{ConsoleErrorBox, DefaultAnswer, Nothing, NoCursor};
  return hooks;
}

}  // namespace

UiHooks SetUiHooks(const UiHooks& hooks) {
  UiHooks previous = Hooks();
  UiHooks& h = Hooks();
  h.errorBox = hooks.errorBox ? hooks.errorBox : ConsoleErrorBox;
  h.confirm = hooks.confirm ? hooks.confirm : DefaultAnswer;
  h.processMessages = hooks.processMessages ? hooks.processMessages : Nothing;
  h.busyCursor = hooks.busyCursor ? hooks.busyCursor : NoCursor;
  return previous;
}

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

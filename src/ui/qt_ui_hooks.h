// Message boxes, message processing and the busy cursor on Qt. Each acts
// only while a Qt application exists on the calling thread (boxes and the
// cursor need a widgets application) and falls back to the console hooks
// otherwise, so a host window stays responsive during a conversion.
#pragma once

#include "platform/dialogs.h"

namespace kiv {

UiHooks QtUiHooks();

}  // namespace kiv

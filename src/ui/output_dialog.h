// The settings dialog export: masks and options to a job, the modal form
// on it, and the edited values back into the caller's options after OK.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "pipeline/driver.h"
#include "kiv131.h"

class QDialog;

namespace kiv {

// kiv_output_dlg: 1 after OK with the options updated, 0 after Cancel or
// any failure with the options as they were. outName (may be null) limits
// the depths offered to those its format stores; ext (may be null) gives
// the preview its order, fit and pad colour, and takes the fit mode chosen.
int32_t OutputDialog(kiv_opt* opt, const char* caption, const char* masks, int32_t sizeEditable,
                     int32_t autoUpdate, const char* outName = nullptr,
                     kiv_options* ext = nullptr);
// Runs the form on job; true when it ended with OK. unmatchedMasks: masks
// that were given but matched no picture, which the form then names.
bool RunDialog(QOutFileRec& job, const std::string& caption, bool sizeEditable, bool autoUpdate,
               const std::string& unmatchedMasks = {});

// For tests: called from the form's event loop once it runs modally, so
// that a test can work its controls and close it.
using DialogShownHook = std::function<void(QDialog& form)>;
void SetDialogShownHook(DialogShownHook hook);

}  // namespace kiv

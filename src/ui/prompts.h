// Prompts of the server: the settings sheet, the Save-As prompt, message boxes and the
// resource library they are made from.
#pragma once

#include <cstdint>
#include <string>

// The settings sheet at START_DOC (hidden-window message 2056). True when accepted.
bool ShowSettingsSheet();
// The standard save dialog at START_DOC (hidden-window message 2055). True on OK.
bool savedlg_PromptStandard();
// The file-exists prompt (hidden-window message 2057): the user's choice (0 skip, 1 overwrite,
// 2 new name), or current when the prompt cannot be shown.
uint32_t ui_FileExistPrompt(uint32_t current);

// Whether the resource library (the user-interface program, see prompts.cpp) can be loaded.
bool res_Load();

// A message box with an OK button. Without a display the text is logged and the box counts
// as answered.
void ui_MessageBox(const char16_t* text, const char16_t* caption);

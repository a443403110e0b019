// The paper forms of a printer: the page sizes of its PPD (the forms the printer brings,
// which cannot be changed) and the forms the user defines, kept in "paperforms.ini" of the
// printer's settings folder. Sizes in thousandths of a millimetre.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum PaperFormFlags : uint32_t { FORM_USER = 0, FORM_BUILTIN = 1, FORM_PRINTER = 2 };

struct PaperForm {
  uint32_t dwFlags = FORM_USER;
  std::u16string strName;  // at most 259 characters
  int32_t cx = 0, cy = 0;  // size of the sheet
  int32_t left = 0, top = 0, right = 0, bottom = 0;  // the imageable area
};

// Takes the size and imageable area of another form (not its name or flags).
inline void paper_TakeSize(PaperForm* to, const PaperForm& from) {
  to->cx = from.cx;
  to->cy = from.cy;
  to->left = from.left;
  to->top = from.top;
  to->right = from.right;
  to->bottom = from.bottom;
}

inline constexpr const char16_t* PAPER_FORMS_FILE = u"paperforms.ini";
// The printer's PPD when the spooler has none: the one its queues are made from.
inline constexpr const char16_t* PAPER_PPD_FILE = u"lumfax.ppd";
constexpr size_t PAPER_NAME_MAX = 259;
// The largest side a form may have: two metres.
constexpr int32_t PAPER_SIDE_MAX = 2000000;

// The page sizes of a PPD's text (*PaperDimension, with *ImageableArea where it is given),
// as printer forms, in file order; a name that comes twice counts once.
std::vector<PaperForm> paper_ParsePpd(std::string_view ppd);
// Every form of the printer: the PPD's (from the spooler's queue of the printer, else the
// installation folder's PPD_FILE), then the user's.
std::vector<PaperForm> paper_EnumForms(const char16_t* printerName);
// The user's forms alone.
std::vector<PaperForm> paper_UserForms(const char16_t* printerName);
// Adds a user form; false when the name is empty, too long, already taken (without regard to
// case) or the size is out of bounds, or the file cannot be written.
bool paper_AddForm(const char16_t* printerName, const PaperForm& form);
// Changes the size and area of the user form of that name; false when there is none.
bool paper_SetForm(const char16_t* printerName, const PaperForm& form);
// Deletes the user form of that name; false when there is none.
bool paper_DeleteForm(const char16_t* printerName, std::u16string_view name);

// A size as the paper pages show it in a unit (0 inches "%8.5f", 1 whole millimetres,
// 2 pixels at dpi; a width in pixels is rounded up to a multiple of 4).
std::u16string paper_SizeText(int32_t size, int32_t unit, int32_t dpi, bool width);
// A size typed in a unit (0 inches, 1 millimetres), in thousandths of a millimetre: the
// number taken in single precision, the product truncated. False for text that is no number.
bool paper_ParseSize(std::u16string_view text, int32_t unit, int32_t* size);

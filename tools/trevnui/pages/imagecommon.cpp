/*
 * Looks up paper sizes in Qt's page-size table and turns a sheet's form and resolution into page
 * pixels, a summary line and texts looked up by number. img_PagePixels builds on img_FormSize. For
 * a form that is not found, width and height stay 0 while both resolutions are still filled in.
 */
#include "imagecommon.h"

#include <QCoreApplication>
#include <QPageSize>

bool img_FormSize(const QString& form, uint32_t* width, uint32_t* height) {
  // Qt's table of standard paper sizes, found by its PPD key ("A4", "Letter") or its name
  for (int i = 0; i <= int(QPageSize::LastPageSize); ++i) {
    const auto id = QPageSize::PageSizeId(i);
    // Custom has no fixed size, so it is skipped.
    if (id == QPageSize::Custom) continue;
    if (form.compare(QPageSize::key(id), Qt::CaseInsensitive) != 0 &&
        form.compare(QPageSize::name(id), Qt::CaseInsensitive) != 0)
      continue;
    // Rounded to whole thousandths of a millimetre: A4's 210 x 297 mm becomes 210000 x 297000.
    const QSizeF mm = QPageSize::size(id, QPageSize::Millimeter);
    *width = uint32_t(mm.width() * 1000 + 0.5);
    *height = uint32_t(mm.height() * 1000 + 0.5);
    return true;
  }
  return false;
}

ImagePagePixels img_PagePixels(const SheetData& sheet) {
  ImagePagePixels px;
  px.xdpi = sheet.dwXDpi;
  px.ydpi = sheet.dwYDpi;
  uint32_t w = 0, h = 0;
  // An unknown form or a resolution of 0 or below returns early with the resolutions set and the
  // size left at 0, which the summary shows as 0 x 0 pixels.
  if (!img_FormSize(QString::fromStdU16String(sheet.strFormName), &w, &h) || px.xdpi <= 0 || px.ydpi <= 0)
    return px;
  const uint64_t align = sheet.bCanSupportColor ? 4 : 32;
  // There are 25400 thousandths of a millimetre per inch. A4 at 300 DPI gives 210000 * 300 / 25400
  // = 2480, which alignment to 32 rounds up to 2496. The 64-bit products keep this from
  // overflowing.
  const uint64_t width = uint64_t(w) * uint64_t(px.xdpi) / 25400;
  px.width = uint32_t((width + align - 1) / align * align);
  // The height is truncated and not aligned.
  px.height = uint32_t(uint64_t(h) * uint64_t(px.ydpi) / 25400);
  return px;
}

QString img_SummaryText(const SheetData& sheet, const ImagePagePixels& px) {
  return QCoreApplication::translate("ImagePage", "%1, %2 x %3 DPI, %4 x %5 pixels")
      .arg(QString::fromStdU16String(sheet.strFormName))
      .arg(px.xdpi)
      .arg(px.ydpi)
      .arg(px.width)
      .arg(px.height);
}

QString img_Text(int id) {
  // Looked up by a linear scan. The strings are only marked for translation here and are
  // translated when returned.
  static const std::pair<int, const char*> kTexts[] = {
      {1266, QT_TRANSLATE_NOOP("ImagePage", "The JPEG quality goes from 0 to 100; a larger value is stored as 75.")},
      {1268, QT_TRANSLATE_NOOP("ImagePage", "Colour pages are reduced to black and white.")},
      {1269, QT_TRANSLATE_NOOP("ImagePage", "Deflate compression is not read by every TIFF reader.")},
      {1270, QT_TRANSLATE_NOOP("ImagePage", "JPEG compression in TIFF is not read by every TIFF reader.")},
      {1300, QT_TRANSLATE_NOOP("ImagePage", "Pages are scaled down by the factors (1 to 3).")},
      {1301, QT_TRANSLATE_NOOP("ImagePage", "Pages are scaled to the width and height in pixels.")},
      {1302, QT_TRANSLATE_NOOP("ImagePage", "One strip per page")},
      {1303, QT_TRANSLATE_NOOP("ImagePage", "Strips of the library's size")},
      {1304, QT_TRANSLATE_NOOP("ImagePage", "One row per strip")},
      {1305, QT_TRANSLATE_NOOP("ImagePage", "One file per page")},
      {1306, QT_TRANSLATE_NOOP("ImagePage", "All pages in one file")},
      {1307, QT_TRANSLATE_NOOP("ImagePage", "Pages added to an existing file")},
      {1312, QT_TRANSLATE_NOOP("ImagePage", "Fax programs expect one strip per page: choose it under Strips.")},
  };
  for (const auto& [n, text] : kTexts)
    if (n == id) return QCoreApplication::translate("ImagePage", text);
  // An unknown number gives an empty string, which clears a status line.
  return {};
}

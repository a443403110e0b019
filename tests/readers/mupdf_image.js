// Decodes images with MuPDF: for each triple FILE OUTPUT.png PAGE, the image file (PAGE 0) or
// the first image of that page (from 1) of a PDF file. Writes the pixels as PNG and prints
// "== N" (N counting the triples from 0) and then "WIDTH HEIGHT XDPI YDPI"; anything MuPDF
// says about the file comes between the two lines.
//     mutool run mupdf_image.js FILE OUTPUT.png PAGE [FILE OUTPUT.png PAGE ...]
for (var i = 0; i + 2 < scriptArgs.length; i += 3) {
  print("== " + i / 3);
  try {
    var image = null;
    var page = Number(scriptArgs[i + 2]);
    if (page > 0) {
      var doc = new PDFDocument(scriptArgs[i]);
      doc.findPage(page - 1).get("Resources").get("XObject").forEach(function (name, obj) {
        if (!image) image = doc.loadImage(obj);
      });
    } else {
      image = new Image(scriptArgs[i]);
    }
    var pixmap = image.toPixmap();
    pixmap.saveAsPNG(scriptArgs[i + 1]);
    print(pixmap.getWidth(), pixmap.getHeight(), image.getXResolution(), image.getYResolution());
  } catch (e) {
    print("ERROR " + e);
  }
}

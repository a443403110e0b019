// Decodes an image with MuPDF: an image file, or with a page number (from 1) the first image
// of that page of a PDF file. Writes the pixels as PNG and prints "WIDTH HEIGHT XDPI YDPI".
//     mutool run mupdf_image.js FILE OUTPUT.png [PAGE]
var image = null;
if (scriptArgs.length > 2) {
  var doc = new PDFDocument(scriptArgs[0]);
  doc.findPage(Number(scriptArgs[2]) - 1).get("Resources").get("XObject").forEach(function (name, obj) {
    if (!image) image = doc.loadImage(obj);
  });
} else {
  image = new Image(scriptArgs[0]);
}
var pixmap = image.toPixmap();
pixmap.saveAsPNG(scriptArgs[1]);
print(pixmap.getWidth(), pixmap.getHeight(), image.getXResolution(), image.getYResolution());

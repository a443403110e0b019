// trevnsrv: the server of one printer and user session. Its arguments, joined by single
// blanks, make its command line: trevnsrv '"Lum Quillet Fax" -d1000'.
#include <string>

#include "common/str.h"
#include "server/lifecycle.h"

int main(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return srv_Main(str_FromUtf8(line));
}

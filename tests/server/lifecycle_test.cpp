/*
 * Tests two start-up rules of the server: how srv_ParseCommandLine splits a command line into
 * printer, session and switches, and how obj_MakeName builds the names of a printer's shared
 * objects. Each parse case is a table row compared field by field.
 */
#include "server/lifecycle.h"

#include <gtest/gtest.h>

#include "printside/objects.h"
#include "server/serverdata.h"
#include "testenv.h"

// A quoted printer name is lower-cased and kept only when it has at least 2 characters; otherwise
// szPrinter stays "Lum Quillet Fax". Switches match in any order and, as -STOPALL shows, in any
// case.
TEST(ServerCommandLine, Forms) {
  struct Case {
    const char16_t* line;
    const char16_t* printer;
    bool sessionGiven;
    uint32_t session;
    bool autostart, check, stopall, tooShort;
  } cases[] = {
      {u"\"Lum Quillet Fax\" -d1000", u"lum quillet fax", true, 1000, false, false, false, false},
      {u"-p\"My  Fax\" -d12", u"my  fax", true, 12, false, false, false, false},
      {u"\"Lum Quillet Fax\" -d3 -autostart", u"lum quillet fax", true, 3, true, false, false, false},
      {u"\"Lum Quillet Fax\" -autostart -d3", u"lum quillet fax", true, 3, true, false, false, false},
      {u"\"Office\" -d7 -runmutexcheck", u"office", true, 7, false, true, false, false},
      {u"\"Office\"", u"office", false, 0, false, false, false, false},
      {u"\"x\" -d5", u"Lum Quillet Fax", true, 5, false, false, false, false},  // under 2 characters
      {u"noquotes -d5", u"Lum Quillet Fax", false, 0, false, false, false, false},
      {u"-stopall", u"Lum Quillet Fax", false, 0, false, false, true, false},
      {u"-STOPALL", u"Lum Quillet Fax", false, 0, false, false, true, false},
      {u"abc", u"Lum Quillet Fax", false, 0, false, false, false, true},
      {u"", u"Lum Quillet Fax", false, 0, false, false, false, true},
  };
  for (const Case& c : cases) {
    SrvCommandLine cl;
    srv_ParseCommandLine(c.line, &cl);
    std::string what = str_ToUtf8(c.line);
    EXPECT_EQ(std::u16string(cl.szPrinter), c.printer) << what;
    EXPECT_EQ(cl.bSessionGiven, c.sessionGiven) << what;
    // dwSession is compared only when -d was given, because no value is expected otherwise.
    if (c.sessionGiven) {
      EXPECT_EQ(cl.dwSession, c.session) << what;
    }
    EXPECT_EQ(cl.bAutoStart, c.autostart) << what;
    EXPECT_EQ(cl.bRunMutexCheck, c.check) << what;
    EXPECT_EQ(cl.bStopAll, c.stopall) << what;
    EXPECT_EQ(cl.bTooShort, c.tooShort) << what;
  }
  SrvCommandLine cl;
  // The same cl is reused, so each call here checks only the one flag it should raise.
  srv_ParseCommandLine(u"noquotes", &cl);
  EXPECT_TRUE(cl.bNoFirstQuote);
  srv_ParseCommandLine(u"\"half -d2", &cl);
  EXPECT_TRUE(cl.bNoLastQuote);
  // at most 259 characters are looked at
  srv_ParseCommandLine(u"\"" + std::u16string(300, u'a') + u"\" -d1", &cl);
  // The 300-character name pushes "-d1" past the 259 characters read, so no session is seen.
  EXPECT_FALSE(cl.bSessionGiven);
}

TEST(ServerObjects, NameRule) {
  EXPECT_EQ(obj_MakeName(OBJ_EXEC, u"Lum Quillet Fax", 1), u"Global\\trevnapiexec50lumquilletfax1");
  EXPECT_EQ(obj_MakeName(OBJ_DONE, u"My  Fax", 12), u"Global\\trevnapidone50myfax12");
  EXPECT_EQ(obj_MakeName(OBJ_RUN, u"ÄBC-Drucker", 0), u"trevnapirun50Äbc-drucker0");  // only A to Z lowered
  EXPECT_EQ(obj_MakeName(OBJ_EXEC, std::u16string(400, u'p'), 1).size(), 259u);
  // The OS name gains a leading slash, and the slash inside becomes an underscore.
  EXPECT_EQ(nobj_OsName(u"Global\\a/b"), "/Global\\a_b");
}

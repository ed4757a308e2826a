// The launcher's own options and the emulated machine it builds from them.
#include "programs/launcher/launcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulator/machine.h"

namespace {

// Command lines are parsed by ParseOptions and the resulting Options are compared with what each
// case expects. Arguments the launcher does not know must come back in passed_on, in their order
// and with case, spaces and empty strings kept. The later tests take the parsed rights and
// language on into an EmulatedSystem, and hand machine descriptions to BuildMachine, which returns
// a machine or fills in an error text.
struct OptionCase {
  std::vector<const char*> args;  // after the program name
  launcher::Ui ui;
  bool emulate;
  // Empty without --emulate, the default description for a bare --emulate, otherwise the text
  // after "--emulate=" unchanged.
  std::string machine;
  std::vector<std::string> passed_on;
  bool error;
};

TEST(LauncherOptions, TakesItsOwnOptionsAndPassesEverythingElseOnUntouched) {
  using launcher::Ui;
  const std::string def = launcher::kDefaultMachine;
  const OptionCase cases[] = {
      {{}, Ui::Automatic, false, "", {}, false},
      {{"/au"}, Ui::Automatic, false, "", {"/au"}, false},
      {{"--emulate", "/au"}, Ui::Automatic, true, def, {"/au"}, false},
      {{"/au", "--ui=terminal", "--emulate"}, Ui::Terminal, true, def, {"/au"}, false},
      {{"--ui=qt", "--emulate=e=drive:rev=1.07", "/AU", "x y", ""},
       Ui::Qt,
       true,
       "e=drive:rev=1.07",
       {"/AU", "x y", ""},
       false},
      // What the updater alone would see stays as it was, options of other programs too.
      {{"-platform", "xcb", "--uix"},
       Ui::Automatic,
       false,
       "",
       {"-platform", "xcb", "--uix"},
       false},
      {{"--ui=gtk"}, Ui::Automatic, false, "", {}, true},
      {{"--emulate-rights=refuse"}, Ui::Automatic, false, "", {}, true},  // needs --emulate
      {{"--emulate", "--emulate-speed=9"}, Ui::Automatic, true, def, {}, true},
  };
  for (const OptionCase& c : cases) {
    std::vector<const char*> argv{"odflash"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const launcher::Options o = launcher::ParseOptions(static_cast<int>(argv.size()), argv.data());
    // With no arguments argv holds only the program name, so argv[1] would be past its end.
    SCOPED_TRACE(argv.size() > 1 ? argv[1] : "(none)");
    EXPECT_EQ(!o.error.empty(), c.error) << o.error;
    // After an error the other fields are not compared, so their values in those rows carry no
    // expectation.
    if (c.error) continue;
    EXPECT_EQ(o.ui, c.ui);
    EXPECT_EQ(o.emulate, c.emulate);
    EXPECT_EQ(o.machine, c.machine);
    EXPECT_EQ(o.passed_on, c.passed_on);
  }
}

TEST(LauncherOptions, RightsAndLanguageOfTheEmulatedMachine) {
  const char* argv[] = {"odflash", "--emulate", "--emulate-rights=refuse", "--emulate-language=ja"};
  const launcher::Options o = launcher::ParseOptions(4, argv);
  ASSERT_TRUE(o.error.empty()) << o.error;
  // The first argument says whether the user is an administrator, hence the negation:
  // refuse_rights true gives false here.
  launcher::EmulatedSystem system(!o.refuse_rights, o.language);
  EXPECT_FALSE(system.UserIsAdministrator());
  EXPECT_EQ(system.SystemDefaultLangId(), platform::kLangJapanese);
  EXPECT_TRUE(launcher::EmulatedSystem(true, 0).UserIsAdministrator());
}

TEST(LauncherMachine, TheDefaultIsOneTargetDriveAt102WithAMedium) {
  std::string error;
  auto machine = launcher::BuildMachine(launcher::kDefaultMachine, &error);
  ASSERT_TRUE(machine) << error;
  const emulator::LetterConfig* e = machine->Letter('E');
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->exists);
  EXPECT_EQ(e->device.kind, emulator::DeviceKind::TargetDrive);
  EXPECT_EQ(e->device.revision, "1.02");
  EXPECT_TRUE(e->device.medium_present);
  EXPECT_GT(e->device.delays.program_ms, 0u);  // as slow as a real drive
  int drives = 0;
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    const emulator::LetterConfig* l = machine->Letter(letter);
    // Adds 1 for a letter that exists and 0 otherwise; the null test must come first because
    // Letter may return null.
    drives += l != nullptr && l->exists;
  }
  EXPECT_EQ(drives, 1);
  // An unknown device kind must give no machine and leave a reason in error.
  EXPECT_FALSE(launcher::BuildMachine("e=toaster", &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace

// Runs the window tests: `ui_tests [TestClass] [Qt Test options…]`. ctest
// runs each class in a process of its own; without a class, all run.
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <QApplication>
#include <QTest>

#include "app/program.h"
#include "ui/file_manager_stand_in.h"
#include "ui/ui_test_support.h"
#include "ui/settings_tests.h"
#include "ui/ui_tests.h"

namespace {

// Pairs a test class's name, matched against the first argument, with a factory that builds a
// fresh instance only when that class is run.
struct TestClass {
  const char* name;
  std::function<std::unique_ptr<QObject>()> make;
};

template <typename T>
TestClass Entry(const char* name) {
  return {name, [] { return std::make_unique<T>(); }};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], ui_test::kStandInOption) == 0) {
    return ui_test::RunFileManagerStandIn(argc, argv);
  }
  const std::vector<TestClass> classes = {
      Entry<ui_test::DriveListTest>("DriveListTest"),
      Entry<ui_test::ReportListTest>("ReportListTest"),
      Entry<ui_test::MainWindowTest>("MainWindowTest"),
      Entry<ui_test::RecordCommandsTest>("RecordCommandsTest"),
      Entry<ui_test::LocateFileTest>("LocateFileTest"),
      Entry<ui_test::ShutdownTest>("ShutdownTest"),
      Entry<ui_test::SettingsWindowTest>("SettingsWindowTest"),
      Entry<ui_test::FilterListIoTest>("FilterListIoTest"),
  };
  const char* only = nullptr;
  std::vector<char*> args(argv, argv + argc);
  // A first argument not starting with '-' names one class and is removed, so Qt Test sees only
  // its options: "ui_tests MainWindowTest -v2" leaves "ui_tests -v2".
  if (argc > 1 && argv[1][0] != '-') {
    only = argv[1];
    args.erase(args.begin() + 1);
  }

  // The bus comes first: Qt reads its address when it first needs it.
  ui_test::PrivateSessionBus bus;
  if (!bus.Start()) return 1;

  // QApplication may remove arguments it handles and lower qtArgc, so qExec gets the count and
  // array as QApplication left them.
  int qtArgc = static_cast<int>(args.size());
  QApplication app(qtArgc, args.data());
  dirmon::StartProgram();
  int failed = 0;
  bool found = false;
  for (const TestClass& entry : classes) {
    if (only != nullptr && std::strcmp(only, entry.name) != 0) continue;
    found = true;
    std::unique_ptr<QObject> test = entry.make();
    // qExec returns the number of failed tests in that class, so failures add up across classes.
    failed += QTest::qExec(test.get(), qtArgc, args.data());
  }
  // Runs even when no class matched, pairing the StartProgram call.
  dirmon::EndProgram();
  if (!found) {
    qCritical("no test class named %s", only);
    return 1;
  }
  return failed == 0 ? 0 : 1;
}

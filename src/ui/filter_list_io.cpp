// Import and export of the filter list, and the settings window's commands
// for them.
#include "ui/filter_list_io.h"

#include <utility>
#include <vector>

#include <QFile>
#include <QProgressBar>
#include <QStringList>
#include <QTimer>

#include "base/globals.h"
#include "settings/data_files.h"
#include "settings/file_io.h"
#include "settings/filter_list.h"
#include "text/cp936.h"
#include "text/utf8.h"
#include "ui/file_dialog.h"
#include "ui/filter_list_model.h"
#include "ui/message_box.h"
#include "ui/settings_window.h"

namespace dirmon {
namespace {

// Window thread only.
std::size_t g_sliceBytes = 0;
std::size_t g_slicePieces = 0;
std::size_t g_splitWindow = 0;

}  // namespace

namespace testing {
void LimitImportSlices(std::size_t bytes, std::size_t pieces, std::size_t splitWindow) {
  g_sliceBytes = bytes;
  g_slicePieces = pieces;
  g_splitWindow = splitWindow;
}
}  // namespace testing

// ---- export ----

std::string FilterListFileText(const FilterListModel& rows, FilterFileEncoding encoding) {
  std::string text;
  for (int row = 0; row < rows.RowCount(); ++row) {
    const std::string entry = rows.GetCellText(row, FilterListModel::kEntryColumn);
    if (encoding == FilterFileEncoding::Utf8) {
      text.append(Cp936ToUtf8(entry)).push_back('\n');
    } else {
      text.append(entry).append(kFilterLineEnd);
    }
  }
  return text;
}

Outcome WriteFilterListFile(const QString& path, std::string_view bytes) {
  // Written beside the file and renamed over it: a full disk or a crash
  // leaves the old list whole instead of a cut one.
  return ReplaceFileContent(QFile::encodeName(path).toStdString(), bytes);
}

// ---- import ----

QString ImportRefusalText(const FilterImport& import) {
  const FilterImport::Refusal& refusal = import.FirstRefusal();
  const auto count = static_cast<qulonglong>(import.Unrepresentable());
  const auto line = static_cast<qulonglong>(refusal.line);
  if (refusal.text.empty()) return Tr(kImportUnrepresentableText).arg(count).arg(line);
  if (refusal.utf8) {
    const std::u16string units = Utf8ToUtf16(refusal.text);
    const char32_t cp = units.size() == 2 ? 0x10000 + ((units[0] - 0xD800) << 10) + (units[1] - 0xDC00) : units[0];
    const QString code = QStringLiteral("U+%1").arg(static_cast<uint>(cp), 4, 16, QLatin1Char('0')).toUpper();
    // Shown as a row shows a name: an invisible or control character
    // as its escape.
    return Tr(kImportOutsideCp936Text).arg(count).arg(line).arg(Text(DisplayName(refusal.text)), code);
  }
  QStringList bytes;
  for (const char byte : refusal.text) {
    bytes.append(QStringLiteral("0x") +
                 QStringLiteral("%1").arg(static_cast<unsigned char>(byte), 2, 16, QLatin1Char('0')).toUpper());
  }
  return Tr(kImportUndefinedBytesText).arg(count).arg(line).arg(bytes.join(QLatin1Char(' ')));
}

FilterImportRunner::FilterImportRunner(QString path, FilterListModel* rows, bool storeOpen, QObject* parent)
    : QObject(parent),
      m_path(std::move(path)),
      m_rows(rows),
      m_import(QFile::encodeName(m_path).toStdString(), storeOpen,
               g_splitWindow != 0 ? g_splitWindow : FilterImport::kSplitStretch) {
  m_timer = new QTimer(this);
  m_timer->setSingleShot(true);
  m_timer->setInterval(0);  // the next slice once the window has had its turn
  connect(m_timer, &QTimer::timeout, this, &FilterImportRunner::RunSlice);
}

FilterImportRunner::~FilterImportRunner() { Stop(); }

void FilterImportRunner::Start() {
  if (m_started) return;
  m_started = true;
  RunSlice();
}

void FilterImportRunner::Stop() {
  if (m_stopped) return;
  m_stopped = true;
  m_timer->stop();
  m_import.Stop();
}

void FilterImportRunner::RunSlice() {
  const FilterImport::Budget budget{FilterImport::Clock::now() + kSliceTime, g_sliceBytes, g_slicePieces};
  std::vector<FilterEntry> added;
  const Result result = m_import.Step(budget, &added);
  if (!added.empty()) {
    // One insertion per slice: the view lays out once, not once per row.
    m_rows->AppendEntries(std::move(added));
    LastFilterRow = m_rows->RowCount() - 1;
  }
  // Whoever was told of the new rows may have stopped the import.
  if (m_stopped) return;
  if (result == Result::Running) {
    emit progressed(m_import.Progress());
    m_timer->start();
    return;
  }
  emit finished();
}

// ---- the settings window's commands ----

void SettingsWindow::ExportFilterList() {
  if (Importing()) return;
  // Code page 936 first: the format other copies of the program read.
  int type = 0;
  const QString path =
      ChooseFile(this, FileRequest{FileDialogKind::Save, m_dialogPath, {Tr(kCp936FileType), Tr(kUtf8FileType)}}, &type);
  if (path.isEmpty()) return;
  m_dialogPath = path;
  const FilterFileEncoding encoding = type == 1 ? FilterFileEncoding::Utf8 : FilterFileEncoding::Cp936;
  if (const Outcome written = WriteFilterListFile(path, FilterListFileText(*m_rows, encoding)); !written) {
    ShowMessage(this, Tr(kNoticeTitle), Tr(kExportFailedText) + path + QStringLiteral("\n") + Tr(written.Reason()));
    return;
  }
  ShowMessage(this, Tr(kInfoTitle), Tr(kExportDoneText));
}

void SettingsWindow::ImportFilterList() {
  if (Importing()) return;
  if (const Outcome taken = TakeStoreForChanges(); !taken) {
    ShowMessage(this, Tr(kNoticeTitle), Tr(taken.Reason()));
    return;
  }
  const QString path = ChooseFile(this, FileDialogKind::Open, m_dialogPath);
  if (path.isEmpty()) return;
  m_dialogPath = path;
  m_import = new FilterImportRunner(path, m_rows, m_storeOpen, this);
  connect(m_import, &FilterImportRunner::progressed, this, &SettingsWindow::OnImportProgress);
  connect(m_import, &FilterImportRunner::finished, this, &SettingsWindow::OnImportFinished);
  SetStoreCommandsEnabled(false);
  m_importProgress->setValue(0);
  m_importProgress->show();
  m_import->Start();  // a small file is done before this returns
}

void SettingsWindow::OnImportProgress(int progress) { m_importProgress->setValue(progress); }

void SettingsWindow::OnImportFinished() {
  FilterImportRunner* import = std::exchange(m_import, nullptr);
  import->deleteLater();  // it is still emitting
  m_importProgress->hide();
  SetStoreCommandsEnabled(true);
  if (import->GetResult() == FilterImportRunner::Result::Done && import->Unrepresentable() > 0) {
    // Lines that code page 936 cannot hold were left out.
    ShowMessage(this, Tr(kNoticeTitle), ImportRefusalText(import->Import()));
  } else if (import->GetResult() == FilterImportRunner::Result::Done && import->Unstored() > 0) {
    // The entries filter for this run, but the store does not hold them:
    // that is not a success.
    ShowMessage(this, Tr(kNoticeTitle), Tr(kImportUnstoredText).arg(import->Unstored()));
  } else if (import->GetResult() == FilterImportRunner::Result::Done) {
    ShowMessage(this, Tr(kInfoTitle), Tr(kImportDoneText));
  } else if (import->GetResult() == FilterImportRunner::Result::Unreadable) {
    ShowMessage(this, Tr(kNoticeTitle),
                Tr(kImportFailedText) + import->Path() + QStringLiteral("\n") + import->Reason());
  }
}

void SettingsWindow::StopImport() {
  FilterImportRunner* import = std::exchange(m_import, nullptr);
  if (import == nullptr) return;
  import->Stop();
  import->deleteLater();  // this may be a reaction to one of its own signals
  m_importProgress->hide();
  SetStoreCommandsEnabled(true);
}

}  // namespace dirmon

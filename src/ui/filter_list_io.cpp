// Import and export of the filter list, and the settings window's commands
// for them.
#include "ui/filter_list_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <QFile>
#include <QProgressBar>
#include <QTimer>

#include "app/globals.h"
#include "settings/data_files.h"
#include "settings/file_io.h"
#include "settings/filter_store.h"
#include "text/text_search.h"
#include "ui/file_dialog.h"
#include "ui/filter_rows.h"
#include "ui/message_box.h"
#include "ui/settings_window.h"

namespace dirmon {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes asked for by one read.
constexpr std::size_t kReadChunk = 1 << 20;
// The reservation made up front for a file's text; a larger file grows the
// buffer as it is read, so a sparse file claiming terabytes reserves no more.
constexpr int64_t kMaxReserve = int64_t{256} << 20;
// The stretch of text split at a time (more for a longer line).
constexpr std::size_t kSplitWindow = 1 << 20;
// Pieces added between two looks at the clock.
constexpr std::size_t kPiecesPerClockCheck = 64;

// Window thread only.
std::size_t g_sliceBytes = 0;
std::size_t g_slicePieces = 0;
std::size_t g_splitWindow = 0;

std::size_t SplitWindow() { return g_splitWindow != 0 ? g_splitWindow : kSplitWindow; }


}  // namespace

namespace testing {
void LimitImportSlices(std::size_t bytes, std::size_t pieces, std::size_t splitWindow) {
  g_sliceBytes = bytes;
  g_slicePieces = pieces;
  g_splitWindow = splitWindow;
}
}  // namespace testing

// ---- export ----

std::string FilterListFileText(const ReportRows& rows) {
  std::string text;
  for (int row = 0; row < rows.RowCount(); ++row) {
    text.append(rows.GetCellText(row, FilterRows::kEntryColumn)).append(kLineEnd);
  }
  return text;
}

QString FileErrorReason(int error) {
  switch (error) {
    case ENOENT:
      return QStringLiteral("文件或其所在目录不存在");
    case EACCES:
    case EPERM:
      return QStringLiteral("没有权限");
    case EISDIR:
      return QStringLiteral("这是一个目录");
    case ENOSPC:
    case EDQUOT:
      return QStringLiteral("磁盘空间不足");
    case EROFS:
      return QStringLiteral("文件系统是只读的");
    case 0:
      return QStringLiteral("不是普通文件");
    default:
      return QString::fromLocal8Bit(std::strerror(error));
  }
}

bool WriteFilterListFile(const QString& path, std::string_view bytes, QString* reason) {
  const std::string name = QFile::encodeName(path).toStdString();
  errno = 0;
  // Written beside the file and renamed over it: a full disk or a crash
  // leaves the old list whole instead of a cut one.
  if (ReplaceFileContent(name, bytes)) return true;
  const int error = errno;
  struct stat info {};
  if (::stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    *reason = FileErrorReason(EISDIR);
  } else {
    *reason = FileErrorReason(error);
  }
  return false;
}

// ---- import ----

FilterImport::FilterImport(QString path, FilterRows* rows, bool storeOpen, QObject* parent)
    : QObject(parent), m_path(std::move(path)), m_rows(rows), m_storeOpen(storeOpen) {
  m_timer = new QTimer(this);
  m_timer->setSingleShot(true);
  m_timer->setInterval(0);  // the next slice once the window has had its turn
  connect(m_timer, &QTimer::timeout, this, &FilterImport::RunSlice);
}

FilterImport::~FilterImport() { Stop(); }

void FilterImport::Start() {
  if (m_phase == Phase::Opening) RunSlice();
}

void FilterImport::Stop() {
  if (m_phase == Phase::Over) return;
  m_timer->stop();
  Finish(Result::Stopped);
}

void FilterImport::RunSlice() {
  const Clock::time_point deadline = Clock::now() + kSliceTime;
  if (m_phase == Phase::Opening) {
    if (!OpenFile()) {
      Finish(Result::Unreadable);
      emit finished();
      return;
    }
    m_phase = Phase::Reading;
  }
  if (m_phase == Phase::Reading) {
    if (ReadSome(deadline)) {
      ::close(std::exchange(m_fd, -1));
      m_phase = Phase::Adding;
      m_splitWindow = SplitWindow();
      // Nothing else changes FilterText while the import runs (the
      // window's other filter commands wait); Finish checks all the same.
      m_filterBase = FilterText != nullptr ? FilterText->Load() : nullptr;
      if (m_filterBase) {
        // Every piece gains "⊙" and loses its line end, except a last line
        // without one: the text never grows beyond this, nor moves.
        m_filterText.reserve(m_filterBase->size() + m_text.size() + kFilterSeparator.size());
        m_filterText = *m_filterBase;
      }
    } else if (m_result == Result::Unreadable) {
      Finish(Result::Unreadable);
      emit finished();
      return;
    }
  }
  if (m_phase == Phase::Adding && Clock::now() < deadline && AddSome(deadline)) {
    Finish(Result::Done);
    emit finished();
    return;
  }
  // Whoever was told of the new rows may have stopped the import.
  if (m_phase == Phase::Over) return;
  emit progressed(Progress());
  m_timer->start();
}

bool FilterImport::OpenFile() {
  const QByteArray name = QFile::encodeName(m_path);
  // O_NONBLOCK: a pipe chosen by mistake must not hold the window until
  // someone writes to it; it is refused below as not a regular file.
  m_fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (m_fd < 0) {
    m_reason = FileErrorReason(errno);
    return false;
  }
  struct stat info {};
  if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    m_reason = FileErrorReason(S_ISDIR(info.st_mode) ? EISDIR : 0);
    ::close(std::exchange(m_fd, -1));
    return false;
  }
  m_fileSize = info.st_size;
  // Room for the last read too (it asks for a whole chunk), so a file of
  // the size seen here never makes the text move once it is in.
  m_text.reserve(static_cast<std::size_t>(std::clamp<int64_t>(m_fileSize, 0, kMaxReserve)) + kReadChunk);
  return true;
}

bool FilterImport::ReadSome(Clock::time_point deadline) {
  const std::size_t chunk = g_sliceBytes != 0 ? std::min(g_sliceBytes, kReadChunk) : kReadChunk;
  std::size_t readNow = 0;
  for (;;) {
    const std::size_t before = m_text.size();
    m_text.resize(before + chunk);
    const ssize_t got = ::read(m_fd, m_text.data() + before, chunk);
    const int error = errno;
    m_text.resize(before + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    if (got < 0 && error == EINTR) continue;
    if (got < 0) {
      m_reason = FileErrorReason(error);
      m_result = Result::Unreadable;
      return false;
    }
    if (got == 0) return true;
    // The text ends at its first zero byte: what follows is never used, so
    // it is not read either (a UTF-16 file stops after its first byte).
    const void* zero = std::memchr(m_text.data() + before, 0, static_cast<std::size_t>(got));
    if (zero != nullptr) {
      m_text.resize(static_cast<std::size_t>(static_cast<const char*>(zero) - m_text.data()));
      return true;
    }
    readNow += static_cast<std::size_t>(got);
    if (g_sliceBytes != 0 && readNow >= g_sliceBytes) return false;
    if (Clock::now() >= deadline) return false;
  }
}

bool FilterImport::SplitNext() {
  m_pieces.clear();
  m_next = 0;
  const std::string_view rest = std::string_view(m_text).substr(m_splitPos);
  if (m_splitWindow >= rest.size()) {
    m_pieces = SplitTextViews(rest, kLineEnd);
    m_splitPos = m_text.size();
    return true;
  }
  // The walk over a stretch agrees with the walk over the whole text up to
  // the stretch's end, because the stretch starts after a line end. Only
  // its last piece may run on beyond the end (a line end, or a double-byte
  // character, cut in two among them): that piece is left for the next
  // stretch. The pieces are whole exactly when they and their line ends
  // fill the stretch.
  std::vector<std::string_view> pieces = SplitTextViews(rest.substr(0, m_splitWindow), kLineEnd);
  std::size_t covered = 0;
  for (std::string_view piece : pieces) covered += piece.size() + kLineEnd.size();
  if (covered != m_splitWindow) {
    covered -= pieces.back().size() + kLineEnd.size();
    pieces.pop_back();
  }
  if (pieces.empty()) {
    // One line longer than the stretch: look twice as far next time.
    m_splitWindow *= 2;
    return false;
  }
  m_splitPos += covered;
  m_splitWindow = SplitWindow();
  m_pieces = std::move(pieces);
  return true;
}

bool FilterImport::AddSome(Clock::time_point deadline) {
  std::vector<FilterRows::Row> batch;
  bool whole = true;  // the text so far is split into pieces
  for (;;) {
    if (m_next == m_pieces.size()) {
      if (m_splitPos == m_text.size()) break;
      if (!SplitNext()) {
        whole = false;
        break;
      }
      if (Clock::now() >= deadline) break;
      continue;
    }
    const std::string_view piece = m_pieces[m_next++];
    FilterRows::Row row;
    row.entry.assign(piece);
    // A row whose record could not be added names none (value 0), so a
    // later delete of that row removes nothing.
    bool stored = false;
    if (m_storeOpen && AddBlankRecord()) {
      row.value = RecordNumber();
      stored = WriteField(kFilterField, piece);
      SkipRecord();
    }
    if (!stored) ++m_unstored;
    m_filterText.append(piece).append(kFilterSeparator);
    m_addedBytes += piece.size() + kLineEnd.size();
    batch.push_back(std::move(row));
    if (g_slicePieces != 0 && batch.size() >= g_slicePieces) break;
    if (batch.size() % kPiecesPerClockCheck == 0 && Clock::now() >= deadline) break;
  }
  if (!batch.empty()) {
    // One insertion per slice: the view lays out once, not once per row.
    m_rows->AppendRows(std::move(batch));
    LastFilterRow = m_rows->RowCount() - 1;
  }
  return whole && m_phase != Phase::Over && m_next == m_pieces.size() && m_splitPos == m_text.size();
}

void FilterImport::Finish(Result result) {
  m_phase = Phase::Over;
  m_result = result;
  if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
  // The file's bytes go before FilterText's replacement is published.
  std::vector<std::string_view>().swap(m_pieces);
  std::string().swap(m_text);
  if (m_filterBase && FilterText != nullptr && m_filterText.size() > m_filterBase->size()) {
    // Replaced once for the whole import: appending piece by piece would
    // copy the growing text once per piece.
    const std::shared_ptr<const std::string> current = FilterText->Load();
    if (current == m_filterBase) {
      FilterText->Store(std::move(m_filterText));
    } else {
      FilterText->Store(*current + m_filterText.substr(m_filterBase->size()));
    }
  }
  std::string().swap(m_filterText);
  m_filterBase.reset();
}

int FilterImport::Progress() const {
  // Reading is the first tenth of the way, adding the rest.
  constexpr int64_t kReadShare = kImportProgressRange / 10;
  if (m_phase == Phase::Reading) {
    if (m_fileSize <= 0) return 0;
    return static_cast<int>(std::min<int64_t>(kReadShare, kReadShare * static_cast<int64_t>(m_text.size()) / m_fileSize));
  }
  if (m_phase == Phase::Adding && !m_text.empty()) {
    const int64_t added = std::min<int64_t>(static_cast<int64_t>(m_addedBytes), static_cast<int64_t>(m_text.size()));
    return static_cast<int>(kReadShare + (kImportProgressRange - kReadShare) * added / static_cast<int64_t>(m_text.size()));
  }
  return m_phase == Phase::Over ? kImportProgressRange : 0;
}

// ---- the settings window's commands ----

void SettingsWindow::ExportFilterList() {
  if (Importing()) return;
  const QString path = ChooseFile(this, FileDialogKind::Save, m_dialogPath);
  if (path.isEmpty()) return;
  m_dialogPath = path;
  QString reason;
  if (!WriteFilterListFile(path, FilterListFileText(*m_rows), &reason)) {
    ShowMessage(this, Text(kNoticeTitle), Text(kExportFailedText) + path + QStringLiteral("\n") + reason);
    return;
  }
  ShowMessage(this, Text(kInfoTitle), Text(kExportDoneText));
}

void SettingsWindow::ImportFilterList() {
  if (Importing()) return;
  if (const std::string refusal = StoreChangeRefusal(); !refusal.empty()) {
    ShowMessage(this, Text(kNoticeTitle), Text(refusal));
    return;
  }
  const QString path = ChooseFile(this, FileDialogKind::Open, m_dialogPath);
  if (path.isEmpty()) return;
  m_dialogPath = path;
  m_import = new FilterImport(path, m_rows, m_storeOpen, this);
  connect(m_import, &FilterImport::progressed, this, &SettingsWindow::OnImportProgress);
  connect(m_import, &FilterImport::finished, this, &SettingsWindow::OnImportFinished);
  SetStoreCommandsEnabled(false);
  m_importProgress->setValue(0);
  m_importProgress->show();
  m_import->Start();  // a small file is done before this returns
}

void SettingsWindow::OnImportProgress(int progress) { m_importProgress->setValue(progress); }

void SettingsWindow::OnImportFinished() {
  FilterImport* import = std::exchange(m_import, nullptr);
  import->deleteLater();  // it is still emitting
  m_importProgress->hide();
  SetStoreCommandsEnabled(true);
  if (import->GetResult() == FilterImport::Result::Done && import->Unstored() > 0) {
    // The entries filter for this run, but the store does not hold them:
    // that is not a success.
    ShowMessage(this, Text(kNoticeTitle), Text(kImportUnstoredText).arg(import->Unstored()));
  } else if (import->GetResult() == FilterImport::Result::Done) {
    ShowMessage(this, Text(kInfoTitle), Text(kImportDoneText));
  } else if (import->GetResult() == FilterImport::Result::Unreadable) {
    ShowMessage(this, Text(kNoticeTitle),
                Text(kImportFailedText) + import->Path() + QStringLiteral("\n") + import->Reason());
  }
}

void SettingsWindow::StopImport() {
  FilterImport* import = std::exchange(m_import, nullptr);
  if (import == nullptr) return;
  import->Stop();
  import->deleteLater();  // this may be a reaction to one of its own signals
  m_importProgress->hide();
  SetStoreCommandsEnabled(true);
}

}  // namespace dirmon

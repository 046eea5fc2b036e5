#include "ui/record_tools.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QShortcut>
#include <QToolButton>

#include "eventlog/row_csv.h"
#include "eventlog/row_json.h"
#include "settings/file_io.h"
#include "ui/file_dialog.h"
#include "ui/message_box.h"
#include "ui/process_watch.h"
#include "ui/list_row_model.h"
#include "ui/report_list.h"
#include "ui/window_text.h"

namespace dirmon {
namespace {

constexpr int kBarHeight = 24;   // of one row of the bar
constexpr int kBarGap = 4;        // between the list and the bar
constexpr int kBarRowGap = 3;     // between the bar's two rows, when it has two
constexpr int kControlGap = 3;    // between two controls of a row
constexpr int kHalvesGap = 9;     // between the bar's halves, side by side
constexpr int kStatusGap = 6;     // between what is above and the status line
constexpr int kCountGap = 8;      // between the status line and the count
constexpr int kCountRefreshMs = 250;
// How long the status line says that find found nothing.
constexpr int kNotFoundNoteMs = 4000;
// How long one slice of a save may hold the window thread, how many rows it
// formats between looks at the clock, and how much it gathers per write.
constexpr qint64 kSaveSliceMs = 15;
constexpr size_t kSaveStride = 512;
constexpr size_t kSaveChunkBytes = 1 << 20;
// How many formatted chunks may wait for the writer before formatting
// waits for it, and how often the window looks at a writer that is behind
// or finishing.
constexpr size_t kSaveQueuedChunks = 8;
constexpr int kSaveWaitMs = 5;
constexpr int kWriterNice = 10;

struct KindButton {
  RowKind kind;
  const char* name;
  const char* caption;
};
constexpr KindButton kKindButtons[] = {
    {RowKind::Created, "筛选_创建", "创建"},     {RowKind::Deleted, "筛选_删除", "删除"},
    {RowKind::Modified, "筛选_修改", "修改"},    {RowKind::Renamed, "筛选_重命名", "重命名"},
    {RowKind::EventsLost, "筛选_事件丢失", "丢失"},
};

// Writes all of `bytes`, retried after EINTR and short counts. False with
// errno set when the file refuses them.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A text box at least as wide as its hint shows whole: the hint's text,
// the box's frame and margins, and the clear button where it has one.
void KeepHintWhole(QLineEdit* box) {
  constexpr int kFrameAndMargins = 14;
  constexpr int kClearButton = 22;
  box->setMinimumWidth(box->fontMetrics().horizontalAdvance(box->placeholderText()) + kFrameAndMargins +
                       (box->isClearButtonEnabled() ? kClearButton : 0));
}

QToolButton* MakeButton(QWidget* parent, const char* name, const QString& caption, bool checkable) {
  auto* button = new QToolButton(parent);
  button->setObjectName(Text(name));
  button->setText(caption);
  button->setCheckable(checkable);
  button->setAutoRaise(false);
  button->setFocusPolicy(Qt::TabFocus);
  return button;
}

}  // namespace

SaveFormat SaveFormatOf(const QString& path, SaveFormat picked) {
  const QString suffix = QFileInfo(path).suffix().toLower();
  if (suffix == QStringLiteral("jsonl") || suffix == QStringLiteral("ndjson") || suffix == QStringLiteral("json")) {
    return SaveFormat::JsonLines;
  }
  if (suffix == QStringLiteral("csv")) return SaveFormat::Csv;
  return picked;
}

// Writes a save's chunks to its file on a thread of its own, then syncs
// the file and renames it into place: the disk, whose writeback and sync
// can take a processor or the caller for tens of milliseconds at a time,
// never holds the window thread. The window formats the rows and hands
// over whole chunks; it looks at the writer between slices.
class SaveWriter {
 public:
  SaveWriter(int fd, std::string temp, std::string target)
      : m_fd(fd), m_temp(std::move(temp)), m_target(std::move(target)), m_thread([this] { Run(); }) {}

  // Stops at the next chunk if still writing, and waits for the thread; a
  // file not renamed into place is removed.
  ~SaveWriter() {
    {
      const std::lock_guard lock(m_mutex);
      m_cancelled = true;
    }
    m_wake.notify_one();
    m_thread.join();
    if (m_fd >= 0) ::close(m_fd);
    if (!m_renamed) ::unlink(m_temp.c_str());
  }

  // False while the writer has enough chunks waiting.
  bool HasRoom() const {
    const std::lock_guard lock(m_mutex);
    return m_queue.size() < kSaveQueuedChunks;
  }
  void Push(std::string chunk) {
    {
      const std::lock_guard lock(m_mutex);
      m_queue.push_back(std::move(chunk));
    }
    m_wake.notify_one();
  }
  // No more chunks: once they are written, sync and rename.
  void Finish() {
    {
      const std::lock_guard lock(m_mutex);
      m_finishing = true;
    }
    m_wake.notify_one();
  }
  // The errno of a failed write, sync or rename, or 0.
  int Error() const {
    const std::lock_guard lock(m_mutex);
    return m_error;
  }
  // True once the file is in place or the writer has failed.
  bool Ended() const {
    const std::lock_guard lock(m_mutex);
    return m_ended;
  }

 private:
  void Run() {
    // Below the window thread: on a busy machine the window's slices come
    // first and the writing fills the time between them.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kWriterNice);
    off_t written = 0;
    int error = 0;
    for (;;) {
      std::string chunk;
      {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [this] { return m_cancelled || m_finishing || !m_queue.empty(); });
        if (m_cancelled) return;
        if (m_queue.empty()) break;  // finishing, and everything written
        chunk = std::move(m_queue.front());
        m_queue.pop_front();
      }
      if (!WriteAll(m_fd, chunk)) {
        error = errno;
        break;
      }
      // Start writing the chunk to the disk now, without waiting for it, so
      // the sync before the rename finds little left to do.
      ::sync_file_range(m_fd, written, static_cast<off_t>(chunk.size()), SYNC_FILE_RANGE_WRITE);
      written += static_cast<off_t>(chunk.size());
    }
    // Whole on disk first, then in place of the old file in one rename.
    if (error == 0 && ::fsync(m_fd) != 0) error = errno;
    if (error == 0) {
      const int fd = std::exchange(m_fd, -1);
      if (::close(fd) != 0 || ::rename(m_temp.c_str(), m_target.c_str()) != 0) error = errno;
    }
    const std::lock_guard lock(m_mutex);
    m_renamed = error == 0;
    m_error = error;
    m_ended = true;
  }

  int m_fd;  // the writer's own until it has ended
  const std::string m_temp;
  const std::string m_target;
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::string> m_queue;  // guarded by m_mutex
  bool m_finishing = false;         // guarded by m_mutex
  bool m_cancelled = false;         // guarded by m_mutex
  bool m_ended = false;             // guarded by m_mutex
  bool m_renamed = false;           // guarded by m_mutex
  int m_error = 0;                  // guarded by m_mutex
  std::thread m_thread;             // last: starts once the rest is made
};

// A save under way: the writer of the temporary file beside the target,
// the filter the rows were shown by when it began, and how far it has come
// through the sink's rows.
struct RecordTools::SaveRun {
  SaveFormat format = SaveFormat::Csv;
  bool withProcess = false;  // the list showed the column "进程" when it began
  QuickFilter filter;
  size_t end = 0;  // the sink's rows when it began: later rows are not shown yet
  size_t at = 0;
  uint64_t generation = 0;
  std::string buffer;
  bool handedOver = false;  // every row formatted and handed to the writer
  std::unique_ptr<SaveWriter> writer;
};

RecordTools::RecordTools(QWidget* window, ReportList* list, ListRowModel* rows)
    : QWidget(window), m_list(list), m_rows(rows) {
  setObjectName(QStringLiteral("工具栏"));
  // Two halves, side by side where the list is wide enough for both whole,
  // else one above the other (Layout): the filter with its kind buttons,
  // then finding, pausing, saving and the processes.
  m_rowsLayout = new QBoxLayout(QBoxLayout::LeftToRight, this);
  m_rowsLayout->setContentsMargins(0, 0, 0, 0);
  m_rowsLayout->setSpacing(kHalvesGap);
  auto* filterHalf = new QWidget(this);
  auto* commandHalf = new QWidget(this);
  m_rowsLayout->addWidget(filterHalf, 3);
  m_rowsLayout->addWidget(commandHalf, 2);
  m_halves[0] = filterHalf;
  m_halves[1] = commandHalf;
  auto* layout = new QHBoxLayout(filterHalf);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kControlGap);

  m_filterBox = new QLineEdit(filterHalf);
  m_filterBox->setObjectName(QStringLiteral("筛选框"));
  m_filterBox->setPlaceholderText(Tr("筛选路径（可用 * ?）"));
  m_filterBox->setClearButtonEnabled(true);
  KeepHintWhole(m_filterBox);
  layout->addWidget(m_filterBox, 1);
  for (size_t i = 0; i < std::size(kKindButtons); ++i) {
    m_kindButtons[i] = MakeButton(filterHalf, kKindButtons[i].name, Tr(kKindButtons[i].caption), true);
    m_kindButtons[i]->setChecked(true);
    m_kindButtons[i]->setToolTip(Tr("显示或隐藏“%1”的记录").arg(Tr(KindText(kKindButtons[i].kind))));
    layout->addWidget(m_kindButtons[i]);
    connect(m_kindButtons[i], &QToolButton::toggled, this, &RecordTools::ApplyFilter);
  }
  layout = new QHBoxLayout(commandHalf);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kControlGap);
  m_findBox = new QLineEdit(commandHalf);
  m_findBox->setObjectName(QStringLiteral("查找框"));
  m_findBox->setPlaceholderText(Tr("查找路径"));
  KeepHintWhole(m_findBox);
  layout->addWidget(m_findBox, 1);
  QToolButton* previous = MakeButton(commandHalf, "查找上一个", QStringLiteral("↑"), false);
  previous->setToolTip(Tr("查找上一个 (Shift+F3)"));
  QToolButton* next = MakeButton(commandHalf, "查找下一个", QStringLiteral("↓"), false);
  next->setToolTip(Tr("查找下一个 (F3)"));
  layout->addWidget(previous);
  layout->addWidget(next);
  layout->addSpacing(6);
  m_pauseButton = MakeButton(commandHalf, "暂停", Tr("暂停"), true);
  m_pauseButton->setToolTip(Tr("列表暂停滚动，记录照常进行"));
  layout->addWidget(m_pauseButton);
  m_saveButton = MakeButton(commandHalf, "保存", Tr("保存"), false);
  m_saveButton->setToolTip(Tr("把显示的记录保存为 CSV 或 JSON Lines 文件"));
  layout->addWidget(m_saveButton);
  m_progress = new QProgressBar(commandHalf);
  m_progress->setObjectName(QStringLiteral("保存进度"));
  m_progress->setTextVisible(false);
  m_progress->setMaximumWidth(80);
  m_progress->hide();
  layout->addWidget(m_progress);
  layout->addSpacing(6);
  m_processButton = MakeButton(commandHalf, "显示进程", Tr(kShowProcessText), true);
  m_processButton->setToolTip(Tr(kShowProcessTip));
  layout->addWidget(m_processButton);
  hide();

  m_count = new QLabel(window);
  m_count->setObjectName(QStringLiteral("标签_记录数"));
  m_count->setTextFormat(Qt::PlainText);
  m_count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  connect(m_filterBox, &QLineEdit::textChanged, this, &RecordTools::ApplyFilter);
  connect(m_findBox, &QLineEdit::returnPressed, this, [this] { FindNext(true); });
  connect(m_findBox, &QLineEdit::textChanged, this, &RecordTools::EndNotFoundNote);
  connect(previous, &QToolButton::clicked, this, [this] { FindNext(false); });
  connect(next, &QToolButton::clicked, this, [this] { FindNext(true); });
  connect(m_pauseButton, &QToolButton::toggled, m_rows, &ListRowModel::SetPaused);
  connect(m_saveButton, &QToolButton::clicked, this, &RecordTools::Save);
  connect(m_processButton, &QToolButton::clicked, this, &RecordTools::processToggled);
  connect(m_rows, &ListRowModel::countsChanged, this, &RecordTools::UpdateCount);
  connect(m_rows, &QAbstractItemModel::modelReset, this, &RecordTools::UpdateCount);

  // Ctrl+F and F3 work anywhere in the window; Esc only inside the bar, so
  // it never takes the key from the window's other controls.
  auto* open = new QShortcut(QKeySequence::Find, window);
  connect(open, &QShortcut::activated, this, &RecordTools::Open);
  auto* findNext = new QShortcut(QKeySequence(Qt::Key_F3), window);
  connect(findNext, &QShortcut::activated, this, [this] { FindNext(true); });
  auto* findPrevious = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), window);
  connect(findPrevious, &QShortcut::activated, this, [this] { FindNext(false); });
  auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  close->setContext(Qt::WidgetWithChildrenShortcut);
  connect(close, &QShortcut::activated, this, &RecordTools::Close);

  // Rows that wait behind a pause arrive without any change to the model.
  m_countTimer.setInterval(kCountRefreshMs);
  connect(&m_countTimer, &QTimer::timeout, this, &RecordTools::UpdateCount);
  m_countTimer.start();

  m_notFoundTimer.setSingleShot(true);
  m_notFoundTimer.setInterval(kNotFoundNoteMs);
  connect(&m_notFoundTimer, &QTimer::timeout, this, &RecordTools::EndNotFoundNote);

  m_saveTimer.setSingleShot(true);
  m_saveTimer.setInterval(0);
  connect(&m_saveTimer, &QTimer::timeout, this, &RecordTools::SaveSlice);
  UpdateCount();
}

RecordTools::~RecordTools() { delete m_save; }

void RecordTools::Open() {
  if (!m_open) {
    m_open = true;
    show();
    emit layoutChanged();
  }
  m_filterBox->setFocus(Qt::ShortcutFocusReason);
  m_filterBox->selectAll();
}

void RecordTools::Close() {
  if (!m_open) return;
  m_open = false;
  // A closed bar hides no row and holds no row back.
  {
    const QSignalBlocker blockText(m_filterBox);
    m_filterBox->clear();
    for (QToolButton* button : m_kindButtons) {
      const QSignalBlocker blockKind(button);
      button->setChecked(true);
    }
  }
  ApplyFilter();
  m_pauseButton->setChecked(false);
  hide();
  emit layoutChanged();
  m_list->setFocus(Qt::OtherFocusReason);
}

void RecordTools::SetProcessChecked(bool checked) { m_processButton->setChecked(checked); }

void RecordTools::Layout(QLabel* statusLine) {
  m_statusLine = statusLine;
  if (m_open) {
    // One row where both halves fit whole beside each other, else two:
    // no control is ever cut or squeezed below its text.
    const int oneRow =
        m_halves[0]->minimumSizeHint().width() + kHalvesGap + m_halves[1]->minimumSizeHint().width();
    const bool twoRows = m_list->width() < oneRow;
    m_rowsLayout->setDirection(twoRows ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    m_rowsLayout->setSpacing(twoRows ? kBarRowGap : kHalvesGap);
    const int barHeight = twoRows ? 2 * kBarHeight + kBarRowGap : kBarHeight;
    // The list gives up the bar's height, the rest of the band stays.
    m_list->resize(m_list->width(), std::max(0, m_list->height() - barHeight - kBarGap));
    setGeometry(m_list->x(), m_list->y() + m_list->height() + kBarGap, m_list->width(), barHeight);
  }
  PlaceStatusBand();
}

void RecordTools::PlaceStatusBand() {
  if (m_statusLine == nullptr) return;
  const int top = m_open ? y() + height() + kBarGap : m_list->y() + m_list->height() + kStatusGap;
  const int bandWidth = m_list->width();
  const int countWidth = std::min(bandWidth / 2, m_count->sizeHint().width());
  m_statusLine->setGeometry(m_list->x(), top, std::max(0, bandWidth - countWidth - kCountGap),
                            m_statusLine->height());
  m_count->setGeometry(m_list->x() + bandWidth - countWidth, top, countWidth, m_statusLine->height());
}

void RecordTools::UpdateCount() {
  const int64_t total = m_rows->TotalRows();
  QString text = m_rows->Filtering() ? Tr("显示 %1 / 共 %2 条记录").arg(m_rows->RowCount()).arg(total)
                                     : Tr("共 %1 条记录").arg(total);
  if (m_rows->Paused()) text += Tr("，已暂停，%1 条待显示").arg(m_rows->WaitingRows());
  if (text == m_count->text()) return;
  const int oldWidth = m_count->sizeHint().width();
  m_count->setText(text);
  if (m_count->sizeHint().width() != oldWidth) PlaceStatusBand();
}

void RecordTools::ApplyFilter() {
  uint32_t kinds = 0;
  for (size_t i = 0; i < std::size(kKindButtons); ++i) {
    if (m_kindButtons[i]->isChecked()) kinds |= KindBit(kKindButtons[i].kind);
  }
  m_rows->SetFilter(QuickFilter(m_filterBox->text().toStdString(), kinds));
}

bool RecordTools::FindNext(bool forward) {
  const std::string text = m_findBox->text().toStdString();
  if (text.empty()) {
    Open();
    m_findBox->setFocus(Qt::ShortcutFocusReason);
    return false;
  }
  const int count = m_rows->RowCount();
  if (count == 0) {
    ShowNotFoundNote();
    return false;
  }
  const int selected = m_list->SelectedRow();
  int row = selected >= 0 ? selected : (forward ? count - 1 : 0);
  for (int step = 0; step < count; ++step) {
    row = forward ? (row + 1) % count : (row + count - 1) % count;
    const ListRow* found = m_rows->Row(row);
    if (found != nullptr && PathContains(found->Path(), text)) {
      const QModelIndex index = m_rows->index(row, 0);
      m_list->selectRow(row);
      m_list->setCurrentIndex(index);
      m_list->scrollTo(index, QAbstractItemView::EnsureVisible);
      EndNotFoundNote();
      return true;
    }
  }
  ShowNotFoundNote();
  return false;
}

void RecordTools::ShowNotFoundNote() {
  if (m_statusLine == nullptr) return;
  // The status line says it for a moment and then shows the watch's state
  // again, unless that has been told in the meantime.
  if (m_notFoundNote.isEmpty() || m_statusLine->text() != m_notFoundNote) m_textBeforeNote = m_statusLine->text();
  m_notFoundNote = Tr("未找到：%1").arg(m_findBox->text());
  m_statusLine->setText(m_notFoundNote);
  m_notFoundTimer.start();
}

void RecordTools::EndNotFoundNote() {
  if (m_notFoundNote.isEmpty()) return;
  m_notFoundTimer.stop();
  if (m_statusLine != nullptr && m_statusLine->text() == m_notFoundNote) m_statusLine->setText(m_textBeforeNote);
  m_notFoundNote.clear();
  m_textBeforeNote.clear();
}

void RecordTools::Save() {
  if (m_save != nullptr) return;
  int type = 0;
  const QString path = ChooseFile(window(),
                                  FileRequest{FileDialogKind::Save, QDir::homePath() + QStringLiteral("/dirmon.csv"),
                                              {Tr(kCsvFileType), Tr(kJsonLinesFileType), Tr(kAllFilesType)}},
                                  &type);
  if (path.isEmpty()) return;

  const std::string target = ReplacementTarget(QFile::encodeName(path).toStdString());
  errno = 0;
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    EndSave(false, Tr(ErrorText(EISDIR, ErrorContext::kWriteFile)));
    return;
  }
  std::string temp;
  const int fd = CreateSiblingTemp(target, 0666, &temp);
  if (fd < 0) {
    EndSave(false, Tr(ErrorText(errno, ErrorContext::kWriteFile)));
    return;
  }
  auto* run = new SaveRun;
  run->format = SaveFormatOf(path, type == 1 ? SaveFormat::JsonLines : SaveFormat::Csv);
  run->withProcess = m_rows->ProcessColumnShown();
  run->writer = std::make_unique<SaveWriter>(fd, std::move(temp), target);
  run->filter = m_rows->Filter();
  run->end = m_rows->SinkRowCount();
  run->generation = m_rows->RemovalGeneration();
  if (run->format == SaveFormat::Csv) run->buffer.append(kUtf8Bom).append(CsvHeader(run->withProcess));
  m_save = run;
  m_saveButton->setEnabled(false);
  m_progress->setRange(0, static_cast<int>(std::min<size_t>(run->end, INT32_MAX)));
  m_progress->setValue(0);
  m_progress->show();
  // The progress takes room in the bar: laid out again, so nothing is cut.
  if (m_open) emit layoutChanged();
  SaveSlice();
}

void RecordTools::SaveSlice() {
  SaveRun& run = *m_save;
  SaveWriter& writer = *run.writer;
  if (const int error = writer.Error()) {
    EndSave(false, Tr(ErrorText(error, ErrorContext::kWriteFile)));
    return;
  }
  if (!run.handedOver) {
    // A deleted row moves every later one: what was begun no longer
    // matches the list.
    if (m_rows->RemovalGeneration() != run.generation) {
      EndSave(false, Tr(kSaveInterruptedText));
      return;
    }
    QElapsedTimer clock;
    clock.start();
    while (run.at < run.end && clock.elapsed() < kSaveSliceMs && writer.HasRoom()) {
      const size_t stop = std::min(run.end, run.at + kSaveStride);
      for (; run.at < stop; ++run.at) {
        const ListRow& row = *m_rows->SinkRow(run.at);
        if (!run.filter.Shows(row)) continue;
        if (run.format == SaveFormat::Csv) {
          run.buffer += RowCsv(row, run.withProcess);
        } else {
          run.buffer += RowJson(row);
          run.buffer.push_back('\n');
        }
      }
      if (run.buffer.size() >= kSaveChunkBytes) HandOver(run);
    }
    if (run.at == run.end) {
      // The rows are all formatted: the writer syncs the file and renames
      // it once it has written them.
      if (!run.buffer.empty()) HandOver(run);
      writer.Finish();
      run.handedOver = true;
    }
    m_progress->setValue(static_cast<int>(std::min<size_t>(run.at, INT32_MAX)));
  }
  if (run.handedOver && writer.Ended()) {
    const int error = writer.Error();
    EndSave(error == 0, error == 0 ? QString() : Tr(ErrorText(error, ErrorContext::kWriteFile)));
    return;
  }
  // A writer that is behind, or finishing, gets a moment before the next
  // look.
  m_saveTimer.start(!run.handedOver && writer.HasRoom() ? 0 : kSaveWaitMs);
}

void RecordTools::HandOver(SaveRun& run) {
  std::string chunk;
  chunk.reserve(kSaveChunkBytes + kSaveChunkBytes / 8);
  chunk.swap(run.buffer);
  run.writer->Push(std::move(chunk));
}

void RecordTools::EndSave(bool written, const QString& failure) {
  m_saveTimer.stop();
  delete m_save;  // removes what a failed save left beside the target
  m_save = nullptr;
  m_progress->hide();
  if (m_open) emit layoutChanged();
  m_saveButton->setEnabled(true);
  if (!written) ShowMessage(window(), Tr(kNoticeTitle), Tr(kSaveFailedText) + failure);
  emit saveFinished(written);
}

}  // namespace dirmon

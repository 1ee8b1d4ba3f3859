/*
 * Connects the window's buttons, menu, play-list box, timer and level meter to one CSongPlayer.
 * Each way to start a song goes through LoadSong, which resolves the name and loads the file, and
 * OnPlay, which starts the player and the window timer. OnTimer then polls the player: it moves on
 * to the next entry when the song has ended and otherwise feeds the meter. m_nTimer is 0 while no
 * timer runs, and the remembered directory, list and song hold kPlaceholder until they are known.
 * The transport handlers do nothing until a song is loaded, and those that change songs call
 * OnStop first.
 */
#include "ui/player_dialog.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "fm/fm.h"
#include "platform/files.h"
#include "platform/text.h"
#include "playlist/playlist.h"
#include "sequencer/song_player.h"
#include "ui/about_dialog.h"
#include "ui/resource.h"

namespace vaq::ui {
namespace {

using playlist::kPlaceholder;
using song::PlayState;

constexpr const char* kSongFilter = "VAQ Files (*.VAQ)|*.vaq||";
constexpr const char* kListFilter = "VAQ List Files (*.VLQ)|*.vlq||";
// Loading also takes the lists other players write; saving writes the player's own.
constexpr const char* kLoadListFilter = "VAQ List Files (*.VLQ;*.M3U;*.M3U8)|*.vlq;*.m3u;*.m3u8||";
constexpr uint32_t kListDialogFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;

constexpr const char* kFileNotAccessed = "The file could not be accessed.";

// The framework's report of a file it could not create or read: it names the file and why.
void ShowFileError(Host& host, const std::string& path, const std::string& reason) {
  host.MessageBox(path + "\n" + (reason.empty() ? kFileNotAccessed : reason), "VAQ Player",
                  MessageKind::Critical);
}

// A remembered path, empty while it is the placeholder.
std::string Remembered(const std::string& value) {
  // The file dialogs take an empty directory as the current one, so the placeholder must not reach
  // them as a path.
  return value == kPlaceholder ? std::string() : value;
}

}  // namespace

void CMeterFrame::Create(Host& host, const Rect& rect) {
  rect_ = rect;
  host.CreateMeterFrame(rect.left, rect.top, rect.Width(), rect.Height());
}

// The cell and gap sizes are pixels: a column repeats every 8 + 2 = 10 and a row every 3 + 1 = 4.
// Drawing and hit testing both compute from these four fields, so they stay in step when a size
// changes.
CPlayerDialog::CPlayerDialog(Host& host, const playlist::CCommandLineInfo& cmdInfo)
    : m_host(host),
      m_cmdInfo(cmdInfo),
      m_hIcon(IDR_MAINFRAME),
      m_strBaseTitle("VAQ Play"),
      m_nTimer(0),
      m_strSongDir(kPlaceholder),
      m_strSongName(kPlaceholder),
      m_strListPath(kPlaceholder),
      m_nCellWidth(8),
      m_nCellHeight(3),
      m_nGapX(2),
      m_nGapY(1) {
  m_meterLevel.fill(kMeterEmpty);
  m_pPlayer = std::make_unique<sequencer::CSongPlayer>();
}

CPlayerDialog::~CPlayerDialog() {
  m_pPlayer.reset();
  m_pMeterFrame.reset();
}

int CPlayerDialog::DoModal() { return m_host.RunModal(*this); }

// --- Start-up and close ---

bool CPlayerDialog::OnInitDialog() {
  CreateSystemMenu();
  m_host.SetIcon(m_hIcon, true);
  m_host.SetIcon(m_hIcon, false);
  SetButtonIcon(IDC_PLAY, IDI_PLAY);
  SetButtonIcon(IDC_OPEN, IDI_OPEN);
  SetButtonIcon(IDC_PAUSE, IDI_PAUSE);
  SetButtonIcon(IDC_STOP, IDI_STOP_ON);
  SetButtonIcon(IDC_NEXT, IDI_NEXT);
  SetButtonIcon(IDC_PREV, IDI_PREV);
  // Sets m_rcMeter, which drawing and hit testing read, so it has to come before anything that
  // paints the meter.
  CreateMeterFrame();
  // The settings live in the per-user configuration directory, which does not depend on the
  // chip: derive it first, so that a start without a chip still keeps its settings there.
  DeriveProgramDir();
  // Comes before either start path, since both may go straight on to playing a song.
  if (!fm::FmInit(fm::kFmBasePort, 1)) {
    m_host.MessageBox("Initialization failed.", "Fatal error!!", MessageKind::Plain);
    return false;
  }
  // A file named on the command line takes the place of the remembered song and list.
  if (m_cmdInfo.m_nShellCommand == playlist::ShellCommand::FileOpen) {
    StartFromCommandLine();
  } else {
    StartFromSettings();
  }
  return true;
}

void CPlayerDialog::OnClose() {
  std::string error;
  if (!CloseAndWriteSettings(&error)) {
    ShowFileError(m_host, SettingsPath(), error);
    return;  // the window stays open and a later close retries
  }
  m_host.EndDialog(IDCANCEL);
}

// Unlike OnClose, ends the run whether or not the settings were written and shows no box; the
// caller learns of a failure from the result and *error.
bool CPlayerDialog::OnEndSession(std::string* error) {
  std::string reason;
  const bool written = CloseAndWriteSettings(&reason);
  if (!written && error)
    *error = SettingsPath() + ": " + (reason.empty() ? kFileNotAccessed : reason);
  m_host.EndDialog(IDCANCEL);
  return written;
}

void CPlayerDialog::OnOK() { m_host.EndDialog(IDOK); }
void CPlayerDialog::OnCancel() { m_host.EndDialog(IDCANCEL); }

// The slash at the end lets SettingsPath append the bare file name.
void CPlayerDialog::DeriveProgramDir() { m_strProgramDir = platform::ConfigDir() + "/"; }

std::string CPlayerDialog::SettingsPath() const {
  return m_strProgramDir + std::string(playlist::kSettingsFileName);
}

void CPlayerDialog::StartFromCommandLine() {
  // An absolute path, so that the song directory and list path remembered in the settings
  // still name the same files when the next run starts in another directory.
  const std::string file = playlist::AbsolutePath(m_cmdInfo.m_strFileName);
  std::string name = playlist::ToUpperAscii(playlist::FileNamePart(file));
  // For a play list the song to start is the list's first entry, not the file named by the
  // argument.
  if (playlist::IsAnyPlayListName(file)) {
    LoadPlayList(file);
    name = m_host.ListGetText(0);
  } else {
    m_strSongDir = playlist::SongDirOfArgument(m_cmdInfo.m_strFileName);
    m_host.ListAddString(name);
  }
  m_host.ListSetCurSel(0);
  if (LoadSong(name)) OnPlay();
}

// Restores the last session in one of three ways: with no list remembered, the single song becomes
// the only entry; with a list but no song, the first entry is taken; with both, the song is looked
// up in the list. Nothing starts when neither is known or the list cannot be loaded.
void CPlayerDialog::StartFromSettings() {
  playlist::Settings settings;
  if (!playlist::ReadSettingsFile(SettingsPath(), settings)) return;
  m_strSongDir = settings.songDir;
  m_strListPath = settings.listPath;
  m_strSongName = playlist::ToUpperAscii(settings.songName);
  if (m_strSongDir != kPlaceholder) m_host.SetCurrentDirectory(m_strSongDir);
  if (m_strListPath == kPlaceholder) {
    if (m_strSongName == kPlaceholder) return;
    m_host.ListAddString(m_strSongName);
    m_host.ListSetCurSel(0);
  } else {
    // On success this also replaces the m_strSongDir restored above with the list's own song
    // directory.
    if (!LoadPlayList(m_strListPath)) return;
    if (m_strSongName == kPlaceholder) {
      m_strSongName = m_host.ListGetText(0);
      m_host.ListSetCurSel(0);
    } else {
      // The search begins after entry 0 and wraps, so entry 0 is tried last. No match gives -1,
      // which clears the selection; the song is still loaded by its name, and PlayNext then goes
      // to entry 0.
      m_host.ListSetCurSel(m_host.ListFindString(0, m_strSongName));
    }
  }
  if (LoadSong(m_strSongName)) OnPlay();
}

// Playback ends before the chip is shut down, and the settings are written last. The configuration
// directory must exist before the file can be written, so a failure there skips the write, and
// *error comes from the step that failed.
bool CPlayerDialog::CloseAndWriteSettings(std::string* error) {
  if (m_nTimer != 0) m_host.KillTimer(m_nTimer);
  OnStop();
  fm::FmShutdown();
  return platform::EnsureConfigDir(error) &&
         playlist::WriteSettingsFile(SettingsPath(), {m_strSongDir, m_strListPath, m_strSongName},
                                     error);
}

// --- System menu, About box, painting ---

void CPlayerDialog::CreateSystemMenu() {
  const std::string about = LoadStringResource(IDS_ABOUTBOX);
  if (about.empty()) return;
  m_host.DeleteMenuItem(SC_SIZE);
  m_host.DeleteMenuItem(SC_MAXIMIZE);
  m_host.DeleteMenuItem(SC_RESTORE);
  m_host.AppendMenuItem(MF_SEPARATOR, 0, "");
  m_host.AppendMenuItem(MF_STRING, IDM_LOAD_PLAY_LIST, "&Load play list");
  m_host.AppendMenuItem(MF_STRING, IDM_SAVE_PLAY_LIST, "&Save play list");
  m_host.AppendMenuItem(MF_SEPARATOR, 0, "");
  m_host.AppendMenuItem(MF_STRING, IDM_ALWAYS_ON_TOP, "Always on &Top");
  m_host.AppendMenuItem(MF_SEPARATOR, 0, "");
  m_host.AppendMenuItem(MF_STRING, IDM_ABOUTBOX, about);
}

// The window system may use the low four bits of a system command itself, hence the mask 0xFFF0.
// Load and save compare all 16 bits, because that mask cannot tell apart ids that differ only in
// those four bits.
void CPlayerDialog::OnSysCommand(uint32_t nID, int32_t lParam) {
  if ((nID & 0xFFF0) == IDM_ALWAYS_ON_TOP) {
    ToggleAlwaysOnTop();
  } else if ((nID & 0xFFFF) == IDM_LOAD_PLAY_LIST) {
    OnLoadPlayList();
  } else if ((nID & 0xFFFF) == IDM_SAVE_PLAY_LIST) {
    OnSavePlayList();
  } else if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDialog about(m_host);
    about.DoModal();
  } else {
    m_host.DefaultSysCommand(nID, lParam);
  }
}

// Acts only on a plain checked or unchecked state; an absent item gives kNoMenuItem and changes
// nothing. Passing the current rectangle back keeps the window's place and size, so only its
// stacking changes.
void CPlayerDialog::ToggleAlwaysOnTop() {
  const uint32_t state = m_host.GetMenuState(IDM_ALWAYS_ON_TOP);
  if (state == MF_CHECKED) {
    m_host.CheckMenuItem(IDM_ALWAYS_ON_TOP, MF_UNCHECKED);
    m_host.SetWindowPos(false, m_host.GetWindowRect());
  } else if (state == 0) {
    m_host.CheckMenuItem(IDM_ALWAYS_ON_TOP, MF_CHECKED);
    m_host.SetWindowPos(true, m_host.GetWindowRect());
  }
}

void CPlayerDialog::OnPaint() {
  // Minimised, the desktop shows the window icon; there is nothing of ours to paint.
  if (m_host.IsIconic()) return;
  DrawMeterGrid();
}

// --- Transport ---

bool CPlayerDialog::SongLoaded() const { return m_pPlayer->song.loaded != 0; }

// The end of a song is the Stopped that the sequencer leaves, never one it passes through
// while it scans the tracks: read the state under the player lock.
uint8_t CPlayerDialog::ReadPlayState() const {
  std::lock_guard<std::mutex> hold(m_pPlayer->Lock());
  return static_cast<uint8_t>(m_pPlayer->state.load());
}

// Replaces the play list with the chosen files and loads the first without playing it. A cancelled
// dialog leaves the list, the song and playback as they were.
void CPlayerDialog::OnOpen() {
  const FileDialogRequest request{true, ".vaq", kSongFilter,
                                  OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_ALLOWMULTISELECT,
                                  Remembered(m_strSongDir)};
  std::vector<std::string> paths;
  if (!m_host.FileDialog(request, paths) || paths.empty()) return;
  // The new entries do not come from a list file, so the next start must not reload the old one.
  m_strListPath = kPlaceholder;
  m_host.ListResetContent();
  // The directory that holds the chosen files, whatever dots its path has.
  m_strSongDir = playlist::DirectoryPart(paths.front());
  // Only bare names go into the box; LoadSong puts m_strSongDir in front of them again.
  for (const std::string& path : paths) m_host.ListAddString(playlist::FileNamePart(path));
  m_host.ListSetCurSel(0);
  const std::string name = m_host.ListGetText(0);
  OnStop();
  LoadSong(name);
}

void CPlayerDialog::OnPlay() {
  if (!SongLoaded()) return;
  m_pPlayer->Play();
  // A second Play would otherwise leave the earlier timer running beside the new one. SetTimer
  // gives 0 when refused, which m_nTimer already reads as no timer.
  if (m_nTimer != 0) m_host.KillTimer(m_nTimer);
  m_nTimer = m_host.SetTimer(kWindowTimerId, kWindowTimerMs);
  SetButtonIcon(IDC_PLAY, IDI_PLAY_ON);
  SetButtonIcon(IDC_PAUSE, IDI_PAUSE);
  SetButtonIcon(IDC_STOP, IDI_STOP);
}

// Besides silencing the player this resets what OnTimer works on: with the timer gone, the Stopped
// state is not taken for the end of a song and no next entry starts.
void CPlayerDialog::OnStop() {
  if (!SongLoaded()) return;
  m_pPlayer->Stop();
  m_meterLevel.fill(kMeterEmpty);
  // Events still waiting in the delay ring belong to the stopped song and would otherwise light
  // the meter during the next one.
  m_meterDelay = {};
  if (m_nTimer != 0) {
    m_host.KillTimer(m_nTimer);
    m_nTimer = 0;
  }
  DrawMeterGrid();
  SetButtonIcon(IDC_PLAY, IDI_PLAY);
  SetButtonIcon(IDC_PAUSE, IDI_PAUSE);
  SetButtonIcon(IDC_STOP, IDI_STOP_ON);
}

// Switches between Playing and Paused and has no effect on a stopped song. The window timer keeps
// running through a pause, so the meter can still fall.
void CPlayerDialog::OnPause() {
  if (!SongLoaded()) return;
  const auto state = static_cast<PlayState>(ReadPlayState());
  if (state == PlayState::Stopped) return;
  if (state == PlayState::Playing) {
    m_pPlayer->SetPlayState(PlayState::Paused);
    SetButtonIcon(IDC_PLAY, IDI_PLAY);
    SetButtonIcon(IDC_PAUSE, IDI_PAUSE_ON);
  } else {
    m_pPlayer->SetPlayState(PlayState::Playing);
    SetButtonIcon(IDC_PLAY, IDI_PLAY_ON);
    SetButtonIcon(IDC_PAUSE, IDI_PAUSE);
  }
}

void CPlayerDialog::OnPlayListSelect() {
  if (!SongLoaded()) return;
  OnStop();
  PlayEntry(m_host.ListGetCurSel());
}

void CPlayerDialog::OnNext() {
  if (!SongLoaded()) return;
  OnStop();
  PlayNext();
}

void CPlayerDialog::OnPrev() {
  if (!SongLoaded()) return;
  OnStop();
  PlayPrevious();
}

void CPlayerDialog::OnTimer(uint32_t) {
  // OnStop removes the timer, so a tick that finds the player stopped means that the song ended by
  // itself. The timer is cleared first and comes back only if PlayNext loads a song and OnPlay
  // starts it.
  if (static_cast<PlayState>(ReadPlayState()) == PlayState::Stopped) {
    m_host.KillTimer(m_nTimer);
    m_nTimer = 0;
    DrawMeterGrid();
    m_meterDelay = {};
    PlayNext();
    return;
  }
  const uint32_t latency = m_host.SoundLatencyMs();
  // Rounds the latency to the nearest whole tick: with a period of 50 ms, a latency of 120 ms
  // would give (120 + 25) / 50 = 2 ticks. The cap is one less than the ring's length, since a full
  // turn would land on the slot being written now.
  const int delay = static_cast<int>(
      std::min<uint32_t>(kMeterDelayTicks - 1, (latency + kWindowTimerMs / 2) / kWindowTimerMs));
  // A pause holds what has not been heard, and so does the meter, until the resume.
  if (delay > 0 && static_cast<PlayState>(ReadPlayState()) == PlayState::Paused) {
    // Empty events let the lit bars fall, while m_meterTick and the ring stand still and keep the
    // waiting events for the resume.
    for (int column = 0; column < kMeterColumns; ++column) ShowMeterEvent(column, {});
    return;
  }
  // m_meterDelay is a ring with one slot of events per tick. With 8 slots, tick 10 and a delay of
  // 3, new events go to slot 2 and slot 7, filled at tick 7, is shown. With no delay both are the
  // same slot. Adding kMeterDelayTicks before subtracting keeps the index from going below zero in
  // the first ticks.
  auto& now = m_meterDelay[m_meterTick % kMeterDelayTicks];
  for (int column = 0; column < kMeterColumns; ++column) now[column] = TakeMeterEvent(column);
  // Shown once: when the latency moves by a tick, an event may be left out, never shown twice.
  auto& due = m_meterDelay[(m_meterTick + kMeterDelayTicks - delay) % kMeterDelayTicks];
  for (int column = 0; column < kMeterColumns; ++column) {
    ShowMeterEvent(column, due[column]);
    due[column] = {};
  }
  ++m_meterTick;
}

// Loads a song without starting it and returns 1, or reports the failure and returns 0. A name
// without a slash is looked up in m_strSongDir; one with a slash is used as the path, and only its
// file part is remembered. The handlers here stop playback before they get this far.
int CPlayerDialog::LoadSong(const std::string& name) {
  if (m_nTimer != 0) {
    m_host.KillTimer(m_nTimer);
    m_nTimer = 0;
  }
  std::string path;
  if (name.find('/') == std::string::npos) {
    m_strSongName = name;
    // No separator is added, so m_strSongDir has to end with its own.
    path = m_strSongDir + name;
  } else {
    m_strSongName = playlist::FileNamePart(name);
    path = name;
  }
  if (!m_pPlayer->Load(path)) {
    const std::string& reason = m_pPlayer->LoadError();
    m_host.ReportLine(path + ": " + (reason.empty() ? std::string("cannot be loaded") : reason));
    m_host.MessageBox("Load error", "Error!!", MessageKind::Plain);
    // The song name above has already changed, but m_strLoadedPath and m_nLoads still describe the
    // last load that succeeded.
    m_host.SetWindowText(m_strBaseTitle);
    return 0;
  }
  m_strLoadedPath = path;
  ++m_nLoads;
  // The mute bits stand for the previous song's tracks. Clearing them after the load lets the host
  // receive the new song's rhythm mode.
  if (m_mutedTracks != 0) SetMutedTracks(0);
  UpdateTitle();
  return 1;
}

void CPlayerDialog::UpdateTitle() {
  if (!SongLoaded()) return;
  m_host.SetWindowText(m_strBaseTitle + " - " + platform::Windows1252ToUtf8(m_pPlayer->Title()));
}

int CPlayerDialog::SetButtonIcon(int control, uint16_t icon) {
  m_host.SetButtonIcon(control, icon);
  return 1;
}

// --- Play list ---

void CPlayerDialog::PlayEntry(int index) {
  if (LoadSong(m_host.ListGetText(index))) OnPlay();
}

// Wraps at the end: in a list of three, entry 2 is followed by 0. With nothing selected, -1 + 1
// also gives entry 0, and a list of one entry repeats it.
void CPlayerDialog::PlayNext() {
  int index = m_host.ListGetCurSel() + 1;
  if (index >= m_host.ListGetCount()) index = 0;
  m_host.ListSetCurSel(index);
  PlayEntry(index);
}

// Entry 0 gives -1 and no selection gives -2, so both go to the last entry.
void CPlayerDialog::PlayPrevious() {
  int index = m_host.ListGetCurSel() - 1;
  if (index < 0) index = m_host.ListGetCount() - 1;
  m_host.ListSetCurSel(index);
  PlayEntry(index);
}

// Remembers the path before reading, so it stays in m_strListPath on failure too. A file that
// cannot be opened gives 0 without a box; one that opens but cannot be read as a list is reported.
int CPlayerDialog::LoadPlayList(const std::string& path) {
  m_strListPath = path;
  std::string error;
  if (!platform::OpenForRead(path, &error)) return 0;
  playlist::PlayList list;
  if (!playlist::ReadPlayListFile(path, list, &error)) {
    ShowFileError(m_host, path, error);
    return 0;
  }
  // The box and m_strSongDir change only after the whole list has been read, so a bad file leaves
  // the old entries in place.
  m_host.ListResetContent();
  m_strSongDir = list.songDir;
  for (const std::string& entry : list.entries) m_host.ListAddString(entry);
  return 1;
}

std::string CPlayerDialog::ListDirectory() const {
  return playlist::DirectoryPart(Remembered(m_strListPath));
}

// Loads the list's first song but leaves it stopped, as OnOpen does.
int CPlayerDialog::OnLoadPlayList() {
  const FileDialogRequest request{true, ".vlq", kLoadListFilter, kListDialogFlags, ListDirectory()};
  std::vector<std::string> paths;
  if (!m_host.FileDialog(request, paths) || paths.empty()) return 0;
  OnStop();
  if (!LoadPlayList(paths.front())) return 0;
  m_host.ListSetCurSel(0);
  return LoadSong(m_host.ListGetText(0));
}

int CPlayerDialog::OnSavePlayList() {
  const FileDialogRequest request{false, ".vlq", kListFilter, kListDialogFlags, ListDirectory()};
  std::vector<std::string> paths;
  if (!m_host.FileDialog(request, paths) || paths.empty()) return 0;
  m_strListPath = paths.front();
  // Saves the song directory with the entries, because bare names in the box mean files in that
  // directory.
  playlist::PlayList list{m_strSongDir, {}};
  for (int i = 0; i < m_host.ListGetCount(); ++i) list.entries.push_back(m_host.ListGetText(i));
  std::string error;
  if (!playlist::WritePlayListFile(m_strListPath, list, &error)) {
    ShowFileError(m_host, m_strListPath, error);
    return 0;
  }
  return 1;
}

// --- Level meter ---

void CPlayerDialog::CreateMeterFrame() {
  m_rcMeter.left = 8;
  m_rcMeter.top = 8;
  m_rcMeter.right = m_rcMeter.left + kMeterColumns * m_nCellWidth + (kMeterColumns - 1) * m_nGapX;
  m_rcMeter.bottom = m_rcMeter.top + kMeterRows * m_nCellHeight + (kMeterRows - 1) * m_nGapY;
  m_rcMeterFrame = {m_rcMeter.left - 2, m_rcMeter.top - 2, m_rcMeter.right + 2,
                    m_rcMeter.bottom + 2};
  m_pMeterFrame = std::make_unique<CMeterFrame>();
  m_pMeterFrame->Create(m_host, m_rcMeterFrame);
}

// Column 2, row 3 starts at x = 8 + 2 * 10 = 28 and y = 8 + 3 * 4 = 20. Muting is applied here, so
// callers pass just kMeterLit or kMeterUnlit; in a muted column any colour but kMeterLit turns
// into the muted unlit one.
void CPlayerDialog::FillCell(int column, int row, uint32_t rgb) {
  if (m_mutedTracks >> column & 1) rgb = rgb == kMeterLit ? kMeterMutedLit : kMeterMutedUnlit;
  m_host.FillSolidRect(m_rcMeter.left + column * (m_nCellWidth + m_nGapX),
                       m_rcMeter.top + row * (m_nCellHeight + m_nGapY), m_nCellWidth, m_nCellHeight,
                       rgb);
}

// Paints the gaps and then each cell unlit, without reading or changing m_meterLevel. Gap k
// follows k cells and k - 1 gaps, so the first two horizontal ones lie at y = 8 + 3 = 11 and 8 + 6
// + 1 = 15.
void CPlayerDialog::DrawMeterGrid() {
  for (int k = 1; k <= kMeterRows - 1; ++k) {
    m_host.FillSolidRect(m_rcMeter.left, m_rcMeter.top + k * m_nCellHeight + (k - 1) * m_nGapY,
                         m_rcMeter.Width(), m_nGapY, kMeterGap);
  }
  for (int k = 1; k <= kMeterColumns - 1; ++k) {
    m_host.FillSolidRect(m_rcMeter.left + k * m_nCellWidth + (k - 1) * m_nGapX, m_rcMeter.top,
                         m_nGapX, m_rcMeter.Height(), kMeterGap);
  }
  for (int c = 0; c < kMeterColumns; ++c) {
    for (int r = 0; r < kMeterRows; ++r) FillCell(c, r, kMeterUnlit);
  }
}

void CPlayerDialog::RedrawColumn(int column) {
  const uint8_t level = m_meterLevel[column];
  for (int row = 0; row < kMeterRows; ++row) {
    // Levels count from the bottom row and start at 0: level 2 lights the lowest three rows, level
    // 0 one row, and kMeterEmpty none.
    const bool lit = level != kMeterEmpty && row >= kMeterRows - 1 - level;
    FillCell(column, row, lit ? kMeterLit : kMeterUnlit);
  }
}

void CPlayerDialog::SetMutedTracks(uint32_t tracks) {
  const uint32_t changed = m_mutedTracks ^ tracks;
  // Has to be stored before the redraw, because FillCell picks the colours from it. The exclusive
  // or above limits the redraw to columns whose bit changed.
  m_mutedTracks = tracks;
  for (int column = 0; column < kMeterColumns; ++column) {
    if (changed >> column & 1) RedrawColumn(column);
  }
  // The header is read only once a song is known to be loaded.
  m_host.MuteTracks(tracks, SongLoaded() && m_pPlayer->song.header->percussion.get() == 1);
}

// Gives -1 outside the meter, for a column without a track, or with no song. The right and bottom
// edges are outside, and a gap belongs to the column on its left: x = 17 gives (17 - 8) / 10 = 0,
// x = 18 gives 1.
int CPlayerDialog::MeterColumnAt(int x, int y) const {
  if (!SongLoaded() || x < m_rcMeter.left || x >= m_rcMeter.right || y < m_rcMeter.top ||
      y >= m_rcMeter.bottom)
    return -1;
  const int column = (x - m_rcMeter.left) / (m_nCellWidth + m_nGapX);
  return column < m_pPlayer->song.trackCount ? column : -1;
}

// A plain click flips one track's mute. Shift+click mutes all the others, and a second one on the
// same column unmutes everything: with 9 tracks, column 2 gives 0x1FF without bit 2, which is
// 0x1FB, and then 0.
void CPlayerDialog::OnMeterClick(int x, int y, bool shift) {
  const int column = MeterColumnAt(x, y);
  if (column < 0) return;
  const uint32_t own = 1u << column;
  const uint32_t all =
      (m_pPlayer->song.trackCount >= 32 ? ~0u : (1u << m_pPlayer->song.trackCount) - 1);
  if (!shift)
    SetMutedTracks(m_mutedTracks ^ own);
  else
    SetMutedTracks(m_mutedTracks == (all & ~own) ? 0 : all & ~own);
}

void CPlayerDialog::UpdateMeterColumn(int column) {
  ShowMeterEvent(column, TakeMeterEvent(column));
}

// Takes a waiting event out of the player's flags and pairs it with the track's present volume. A
// column without a track, or player arrays not yet there, gives an empty event.
CPlayerDialog::MeterEvent CPlayerDialog::TakeMeterEvent(int column) {
  const sequencer::CSongPlayer& player = *m_pPlayer;
  const bool hasTrack = player.song.loaded && column < player.song.trackCount &&
                        player.volumeChanged && player.noteStarted && player.trackVolume;
  if (!hasTrack) return {};
  // The exchange reads and clears in one step, so a flag raised meanwhile is not lost. When a
  // volume change is found, the note flag is left for the next tick.
  uint8_t event = player.volumeChanged[column].exchange(0);
  if (event == 0) event = player.noteStarted[column].exchange(0);
  if (event == 0) return {};
  return {true, player.trackVolume[column].load()};
}

// An event sets the bar at once; an empty one lowers it by a single cell, so a bar falls one row
// per tick. From level 5 the sixth empty call reaches kMeterEmpty, after which nothing is drawn.
void CPlayerDialog::ShowMeterEvent(int column, MeterEvent event) {
  uint8_t& level = m_meterLevel[column];
  if (!event.lit) {
    if (level == kMeterEmpty) return;
    // Only the topmost lit cell changes, so it is cleared before the level drops.
    FillCell(column, kMeterRows - 1 - level, kMeterUnlit);
    level = level == 0 ? kMeterEmpty : static_cast<uint8_t>(level - 1);
    return;
  }
  // Volumes above 127 lie outside the format; they light the whole column.
  int lit = event.volume >> 3;
  if (lit > kMeterRows - 1) lit = kMeterRows - 1;
  level = static_cast<uint8_t>(lit);
  for (int row = 0; row < kMeterRows; ++row) {
    FillCell(column, row, row < kMeterRows - 1 - lit ? kMeterUnlit : kMeterLit);
  }
}

}  // namespace vaq::ui

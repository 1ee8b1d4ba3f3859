// CPlayerDialog: the player's main window -- transport buttons, play list, level meter,
// system-menu commands, and the start-up and close sequences -- over the Host interface.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "playlist/command_line.h"
#include "ui/host.h"

namespace vaq::sequencer {
class CSongPlayer;
}

namespace vaq::ui {

// The plain child window that draws the meter's sunken frame.
class CMeterFrame {
 public:
  void Create(Host& host, const Rect& rect);
  const Rect& WindowRect() const { return rect_; }

 private:
  Rect rect_;
};

class CPlayerDialog {
 public:
  static constexpr int kMeterColumns = 20;
  static constexpr int kMeterRows = 16;
  static constexpr uint8_t kMeterEmpty = 0xFF;

  // `cmdInfo` is the application's command-line record; it is read by OnInitDialog.
  CPlayerDialog(Host& host, const playlist::CCommandLineInfo& cmdInfo);
  ~CPlayerDialog();
  CPlayerDialog(const CPlayerDialog&) = delete;
  CPlayerDialog& operator=(const CPlayerDialog&) = delete;

  // Runs the window modally; IDOK or IDCANCEL.
  int DoModal();

  // Window messages.
  bool OnInitDialog();
  void OnSysCommand(uint32_t nID, int32_t lParam);
  void OnPaint();
  void OnClose();
  // The session ends the program (a termination signal): the close sequence, ending the
  // dialog whatever happens, since no one may be there to answer a box. A settings file that
  // cannot be written is not shown but given back in *error ("PATH: reason"), with false.
  bool OnEndSession(std::string* error);
  // The default OK and Cancel commands (Enter, Escape): end the dialog at once.
  void OnOK();
  void OnCancel();

  // Transport commands.
  void OnOpen();
  void OnPlay();
  void OnPause();
  void OnStop();
  void OnPlayListSelect();
  void OnNext();
  void OnPrev();
  void OnTimer(uint32_t nIDEvent);

  int LoadSong(const std::string& name);
  void UpdateTitle();
  int SetButtonIcon(int control, uint16_t icon);

  // Play list.
  void PlayEntry(int index);
  void PlayNext();
  void PlayPrevious();
  int LoadPlayList(const std::string& path);
  int OnLoadPlayList();
  int OnSavePlayList();
  // Where the Load and Save dialogs start: the folder of the last play list, if any.
  std::string ListDirectory() const;

  // Level meter. A column lights for a track's volume change or note start, to the track's
  // volume, and falls off a row a tick otherwise; OnTimer shows each tick's events once the
  // sound has been heard (Host::SoundLatencyMs), UpdateMeterColumn at once.
  struct MeterEvent {
    bool lit = false;
    uint8_t volume = 0;
  };
  static constexpr int kMeterDelayTicks = 16;  // the longest wait, less one, in timer ticks
  void DrawMeterGrid();
  void UpdateMeterColumn(int column);
  MeterEvent TakeMeterEvent(int column);
  void ShowMeterEvent(int column, MeterEvent event);
  // A click at (x, y) in the window: on a column of the meter, that track muted or back on;
  // with Shift, that track alone, or all back on when it already was. A muted column is
  // drawn dimmer. Loading a song turns all back on.
  void OnMeterClick(int x, int y, bool shift);
  // The meter column of the loaded song's track at (x, y) in the window; -1 elsewhere.
  int MeterColumnAt(int x, int y) const;
  uint32_t MutedTracks() const { return m_mutedTracks; }

  // Read access for the host and tests.
  sequencer::CSongPlayer& Player() { return *m_pPlayer; }
  const std::string& SongDir() const { return m_strSongDir; }
  const std::string& ProgramDir() const { return m_strProgramDir; }
  const std::string& SongName() const { return m_strSongName; }
  // The file of the song the player holds, as LoadSong opened it, and how many songs it has
  // loaded: a failed load changes the name asked for but not these.
  const std::string& LoadedPath() const { return m_strLoadedPath; }
  uint32_t LoadCount() const { return m_nLoads; }
  const std::string& ListPath() const { return m_strListPath; }
  uint32_t TimerId() const { return m_nTimer; }
  uint8_t MeterLevel(int column) const { return m_meterLevel[column]; }
  const Rect& MeterRect() const { return m_rcMeter; }
  const Rect& MeterFrameRect() const { return m_rcMeterFrame; }
  std::string SettingsPath() const;

 private:
  void CreateSystemMenu();
  void CreateMeterFrame();
  void DeriveProgramDir();
  void StartFromCommandLine();
  void StartFromSettings();
  // The close sequence up to the settings file; false with *error when it cannot be written.
  bool CloseAndWriteSettings(std::string* error);
  void ToggleAlwaysOnTop();
  void FillCell(int column, int row, uint32_t rgb);
  void RedrawColumn(int column);
  void SetMutedTracks(uint32_t tracks);
  bool SongLoaded() const;
  uint8_t ReadPlayState() const;

  Host& m_host;
  const playlist::CCommandLineInfo& m_cmdInfo;

  int m_hIcon;
  std::string m_strBaseTitle;
  std::unique_ptr<sequencer::CSongPlayer> m_pPlayer;
  uint32_t m_nTimer;
  std::array<uint8_t, kMeterColumns> m_meterLevel;
  // The events of the last ticks, waiting to be shown: a ring indexed by the tick's count.
  std::array<std::array<MeterEvent, kMeterColumns>, kMeterDelayTicks> m_meterDelay{};
  uint32_t m_meterTick = 0;
  uint32_t m_mutedTracks = 0;  // a bit per meter column
  std::unique_ptr<CMeterFrame> m_pMeterFrame;
  std::string m_strSongDir;
  std::string m_strProgramDir;
  std::string m_strSongName;
  std::string m_strLoadedPath;
  uint32_t m_nLoads = 0;
  std::string m_strListPath;
  Rect m_rcMeter;
  Rect m_rcMeterFrame;
  int32_t m_nCellWidth;
  int32_t m_nCellHeight;
  int32_t m_nGapX;
  int32_t m_nGapY;
};

}  // namespace vaq::ui

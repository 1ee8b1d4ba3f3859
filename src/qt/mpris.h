// MPRIS 2 on the session bus: the player's window as org.mpris.MediaPlayer2.vaqplay, so that
// media keys and the desktop's sound applet reach it. The transport methods call the window's
// own handlers (OnPlay, OnPause, OnStop, OnNext, OnPrev), so its buttons' icons follow.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <string>

class QTimer;
class QWidget;

namespace vaq::ui {
class CPlayerDialog;
}

namespace vaq::qt {

class QtHost;

class Mpris final : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kServiceName = "org.mpris.MediaPlayer2.vaqplay";
  static constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";

  Mpris(QtHost& host, ui::CPlayerDialog& dialog, QWidget& window);
  ~Mpris() override;

  // Publishes the interfaces and claims the bus name (a second player takes the name with
  // ".instance<pid>" after it). False, and nothing said, without a session bus.
  bool Register();
  const QString& ServiceName() const { return service_; }

  // The Player interface's state.
  QString PlaybackStatus() const;
  QVariantMap Metadata() const;
  qint64 PositionUs() const;
  bool HasSong() const;
  // Whether the window's playback can seek: a song loaded, on the emulated card.
  bool CanSeek() const;
  // Tells the bus that the position jumped (the Seeked signal).
  void NotifySeeked();
  // The window's volume (QtHost::Volume); a value set from the bus is held to 0.0-1.0.
  double Volume() const;
  void SetVolume(double volume);

  // The methods. While a modal box or dialog of the window is open they do nothing (Raise
  // excepted), as the window's buttons do nothing then.
  void Play();
  void Pause();
  void PlayPause();
  void Stop();
  void Next();
  void Previous();
  // Seek: by `offsetUs` from the position (past the end: the next entry). SetPosition: to
  // `us`, when `trackId` is the song's entry and `us` lies within the song.
  void Seek(qint64 offsetUs);
  void SetPosition(const QString& trackId, qint64 us);
  // A file: URI opens as a drop of that file on the window, once the call has been answered.
  void OpenUri(const QString& uri);
  void Raise();
  void Quit();

 private:
  bool Blocked() const;
  // Tells the bus which of the Player properties changed since the last call.
  void PublishChanges();
  QVariantMap ChangingProperties() const;
  // The loaded song's file, as the window's LoadSong named it.
  QString SongPath() const;
  QVariantMap SongMetadata() const;

  QtHost& host_;
  ui::CPlayerDialog& dialog_;
  QWidget& window_;
  QString service_;
  class MprisPlayer* player_ = nullptr;
  QVariantMap published_;
  QTimer* poll_ = nullptr;
  // The metadata of the song last described, and the load it was described for: finding the
  // file and measuring the song are not repeated at every poll.
  mutable uint32_t described_load_ = 0;
  mutable QVariantMap described_;
};

}  // namespace vaq::qt

/*
 * Puts the player on the D-Bus session bus as an MPRIS media player. Two thin adaptors hold the
 * D-Bus properties and slots and pass them to Mpris, which reads the dialog and host and drives
 * them through the same handlers as the window's buttons. Nothing is visible on the bus until
 * Register succeeds; from then on service_ is non-empty, and the signals and the destructor depend
 * on it. A timer and the control methods both end in PublishChanges, which compares the current
 * properties with those last published and signals the differences.
 */
#include "qt/mpris.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>

#include <QApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include "engine/playback.h"
#include "platform/files.h"
#include "platform/text.h"
#include "qt/file_drop.h"
#include "qt/qt_host.h"
#include "sequencer/song_player.h"
#include "sequencer/song_timing.h"
#include "ui/player_dialog.h"

namespace vaq::qt {

// org.mpris.MediaPlayer2: who the player is and what it can do with its window.
class MprisRoot final : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
  Q_PROPERTY(bool CanQuit READ Yes)
  Q_PROPERTY(bool CanRaise READ Yes)
  Q_PROPERTY(bool HasTrackList READ No)
  Q_PROPERTY(QString Identity READ Identity)
  Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
  Q_PROPERTY(QStringList SupportedUriSchemes READ UriSchemes)
  Q_PROPERTY(QStringList SupportedMimeTypes READ MimeTypes)

 public:
  explicit MprisRoot(Mpris& mpris) : QDBusAbstractAdaptor(&mpris), mpris_(mpris) {}

  bool Yes() const { return true; }
  bool No() const { return false; }
  QString Identity() const { return QStringLiteral("VAQ Player"); }
  QString DesktopEntry() const { return QStringLiteral("vaqplay"); }
  QStringList UriSchemes() const { return {QStringLiteral("file")}; }
  QStringList MimeTypes() const {
    return {QStringLiteral("audio/x-vaq"), QStringLiteral("audio/x-vaq-playlist")};
  }

 public Q_SLOTS:
  void Raise() { mpris_.Raise(); }
  void Quit() { mpris_.Quit(); }

 private:
  Mpris& mpris_;
};

// org.mpris.MediaPlayer2.Player: transport, state and the song that is loaded.
class MprisPlayer final : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
  Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
  Q_PROPERTY(double Rate READ One)
  Q_PROPERTY(double MinimumRate READ One)
  Q_PROPERTY(double MaximumRate READ One)
  Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
  Q_PROPERTY(QVariantMap Metadata READ Metadata)
  Q_PROPERTY(qlonglong Position READ Position)
  Q_PROPERTY(bool CanGoNext READ HasSong)
  Q_PROPERTY(bool CanGoPrevious READ HasSong)
  Q_PROPERTY(bool CanPlay READ HasSong)
  Q_PROPERTY(bool CanPause READ HasSong)
  Q_PROPERTY(bool CanSeek READ CanSeek)
  Q_PROPERTY(bool CanControl READ Yes)

 public:
  explicit MprisPlayer(Mpris& mpris) : QDBusAbstractAdaptor(&mpris), mpris_(mpris) {}

  QString PlaybackStatus() const { return mpris_.PlaybackStatus(); }
  // Lowest and highest rate are both 1.0, which tells clients that the speed is fixed.
  double One() const { return 1.0; }
  double Volume() const { return mpris_.Volume(); }
  void SetVolume(double volume) { mpris_.SetVolume(volume); }
  QVariantMap Metadata() const { return mpris_.Metadata(); }
  qlonglong Position() const { return mpris_.PositionUs(); }
  bool HasSong() const { return mpris_.HasSong(); }
  bool CanSeek() const { return mpris_.CanSeek(); }
  bool Yes() const { return true; }
  bool No() const { return false; }

 public Q_SLOTS:
  void Next() { mpris_.Next(); }
  void Previous() { mpris_.Previous(); }
  void Pause() { mpris_.Pause(); }
  void PlayPause() { mpris_.PlayPause(); }
  void Stop() { mpris_.Stop(); }
  void Play() { mpris_.Play(); }
  void Seek(qlonglong offset) { mpris_.Seek(offset); }
  void SetPosition(const QDBusObjectPath& track, qlonglong position) {
    mpris_.SetPosition(track.path(), position);
  }
  void OpenUri(const QString& uri) { mpris_.OpenUri(uri); }

 Q_SIGNALS:
  // After every seek, with the position it came to.
  void Seeked(qlonglong position);

 private:
  Mpris& mpris_;
};

namespace {

// Milliseconds between comparisons: a song that ends by itself is reported about a quarter of a
// second late at worst.
constexpr int kPollMs = 250;

const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

// Wrapped as an object path, because a plain string would go out with the wrong D-Bus type for a
// track id.
QVariant TrackId(const QString& path) { return QVariant::fromValue(QDBusObjectPath(path)); }

using song::PlayState;

// Stopped while no song is loaded. Read under the player lock, as the window reads it: never
// the Stopped of a passing track scan.
PlayState StateOf(ui::CPlayerDialog& dialog) {
  sequencer::CSongPlayer& player = dialog.Player();
  if (!player.song.loaded) return PlayState::Stopped;
  // This mutex is not recursive, so a caller must not hold it already. It is released on return,
  // before the callers below run a dialog handler.
  std::lock_guard<std::mutex> hold(player.Lock());
  return player.state.load();
}

}  // namespace

Mpris::Mpris(QtHost& host, ui::CPlayerDialog& dialog, QWidget& window)
    : host_(host), dialog_(dialog), window_(window) {
  // Both adaptors are children of this object, which deletes them. They must exist before
  // Register, where registerObject exports the adaptors it finds on the object.
  new MprisRoot(*this);
  player_ = new MprisPlayer(*this);
}

Mpris::~Mpris() {
  // Empty when Register was not called or failed; a failed Register leaves no object behind to
  // remove.
  if (service_.isEmpty()) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  bus.unregisterService(service_);
  bus.unregisterObject(QString::fromLatin1(kObjectPath));
}

bool Mpris::Register() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // The object goes up before the name, so that a client that sees the name appear finds the
  // object already there.
  if (!bus.isConnected() || !bus.registerObject(QString::fromLatin1(kObjectPath), this)) {
    return false;
  }
  QString name = QString::fromLatin1(kServiceName);
  // The plain name can belong to another running player; process 4321 then adds .instance4321 to
  // it. If that fails too, the object is taken down again.
  if (!bus.registerService(name)) {
    name += QStringLiteral(".instance%1").arg(::getpid());
    if (!bus.registerService(name)) {
      bus.unregisterObject(QString::fromLatin1(kObjectPath));
      return false;
    }
  }
  service_ = name;
  // The starting point for the comparisons: the first poll signals only what has changed since
  // now.
  published_ = ChangingProperties();
  // The state changes on the sequencer's thread (the end of a song) as well as through the
  // window's handlers, and neither tells anyone: compare a few times a second.
  poll_ = new QTimer(this);
  connect(poll_, &QTimer::timeout, this, &Mpris::PublishChanges);
  poll_->start(kPollMs);
  return true;
}

bool Mpris::HasSong() const { return dialog_.Player().song.loaded != 0; }

QString Mpris::PlaybackStatus() const {
  switch (StateOf(dialog_)) {
    case PlayState::Playing:
      return QStringLiteral("Playing");
    case PlayState::Paused:
      return QStringLiteral("Paused");
    case PlayState::Stopped:
      break;
  }
  return QStringLiteral("Stopped");
}

QString Mpris::SongPath() const {
  return QFileInfo(QFile::decodeName(
                       QByteArray::fromStdString(platform::ResolvePath(dialog_.LoadedPath()))))
      .absoluteFilePath();
}

QVariantMap Mpris::Metadata() const {
  if (!HasSong()) {
    const QString noTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");
    return {{QStringLiteral("mpris:trackid"), TrackId(noTrack)}};
  }
  // One song's: described once after each load, so that a load that fails (the name asked
  // for changes, the song held does not) or a new selection leaves it as it was.
  if (dialog_.LoadCount() != described_load_) {
    // The map also keeps its track id until the next load, so SetPosition goes on accepting the id
    // that clients were given.
    described_ = SongMetadata();
    described_load_ = dialog_.LoadCount();
  }
  return described_;
}

QVariantMap Mpris::SongMetadata() const {
  sequencer::CSongPlayer& player = dialog_.Player();
  const QString path = SongPath();
  QString title = QString::fromStdString(platform::Windows1252ToUtf8(player.Title()));
  if (title.isEmpty()) title = QFileInfo(path).fileName();
  // A negative selection becomes entry 0, since -1 would put a '-' in the track id, which a D-Bus
  // object path may not contain.
  const int entry = std::max(host_.ListGetCurSel(), 0);
  const QString track = QStringLiteral("/io/github/vaqplay/entry/%1").arg(entry);
  return {{QStringLiteral("mpris:trackid"), TrackId(track)},
          {QStringLiteral("xesam:title"), title},
          {QStringLiteral("mpris:length"), qlonglong(sequencer::SongLengthUs(player))},
          {QStringLiteral("xesam:url"), QUrl::fromLocalFile(path).toString()}};
}

qint64 Mpris::PositionUs() const {
  const engine::Playback* playback = host_.Playback();
  return playback ? qint64(playback->Position()) : 0;
}

// Seek and SetPosition rely on the playback test here before they use the host's playback.
bool Mpris::CanSeek() const { return HasSong() && host_.Playback() && host_.SoundSeeks(); }

// Position is left out of ChangingProperties, as it moves all the time while a song plays; clients
// count on from the last value and need this signal after a jump.
void Mpris::NotifySeeked() {
  if (!service_.isEmpty()) Q_EMIT player_->Seeked(PositionUs());
}

void Mpris::Seek(qint64 offsetUs) {
  if (Blocked() || !CanSeek()) return;
  host_.SeekBy(offsetUs);
  PublishChanges();
}

void Mpris::SetPosition(const QString& trackId, qint64 us) {
  if (Blocked() || !CanSeek() || us < 0) return;
  // A request made for an earlier song carries that song's id and is dropped, so it cannot move
  // the one loaded since.
  if (trackId != Metadata().value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path())
    return;
  // A position past the end is ignored, not clamped: with a length of 180000000, 180000001 does
  // nothing and 180000000 still seeks. Negative values are already gone, so the cast keeps the
  // value.
  if (static_cast<uint64_t>(us) > host_.Playback()->LengthUs()) return;
  host_.SeekTo(static_cast<uint64_t>(us));
  PublishChanges();
}

// A box runs its own event loop, in which bus calls still arrive; without this test they would
// work the window behind it.
bool Mpris::Blocked() const { return QApplication::activeModalWidget() != nullptr; }

void Mpris::Play() {
  if (Blocked()) return;
  // A song that is already playing matches neither branch and plays on undisturbed.
  const PlayState state = StateOf(dialog_);
  if (state == PlayState::Paused) {
    dialog_.OnPause();  // the window's Pause button resumes a paused song
  } else if (state == PlayState::Stopped) {
    dialog_.OnPlay();
  }
  PublishChanges();
}

void Mpris::Pause() {
  // OnPause toggles, so without the state test a second Pause would set the song going again.
  if (Blocked() || StateOf(dialog_) != PlayState::Playing) return;
  dialog_.OnPause();
  PublishChanges();
}

void Mpris::PlayPause() {
  if (Blocked()) return;
  if (StateOf(dialog_) == PlayState::Stopped) {
    dialog_.OnPlay();
  } else {
    dialog_.OnPause();
  }
  PublishChanges();
}

void Mpris::Stop() {
  if (Blocked()) return;
  dialog_.OnStop();
  PublishChanges();
}

void Mpris::Next() {
  if (Blocked()) return;
  dialog_.OnNext();
  PublishChanges();
}

void Mpris::Previous() {
  if (Blocked()) return;
  dialog_.OnPrev();
  PublishChanges();
}

void Mpris::OpenUri(const QString& uri) {
  // Answered first: a song that cannot be loaded shows its box, which would hold the
  // caller's call until the user closed it.
  QTimer::singleShot(0, this, [this, uri] {
    // A URI that is not a local file is classified as Nothing, and OpenDrop then returns without
    // touching the window.
    OpenDrop(host_, dialog_, ClassifyDrop({QUrl(uri)}));
    PublishChanges();
  });
}

void Mpris::Raise() {
  // Brought back from a minimised state first, as raising alone would not show it.
  window_.showNormal();
  window_.raise();
  window_.activateWindow();
}

void Mpris::Quit() {
  // Closes the window rather than ending the application, so the window's own close handling runs.
  if (!Blocked()) window_.close();
}

double Mpris::Volume() const { return host_.Volume(); }

void Mpris::SetVolume(double volume) {
  host_.SetVolume(volume);
  // Publishes the volume read back from the host, not the number the client sent.
  PublishChanges();
}

// The keys must match the property names declared in MprisPlayer, since PublishChanges sends them
// to clients unaltered.
QVariantMap Mpris::ChangingProperties() const {
  const bool song = HasSong();
  return {{QStringLiteral("PlaybackStatus"), PlaybackStatus()},
          {QStringLiteral("Volume"), Volume()},
          {QStringLiteral("Metadata"), Metadata()},
          {QStringLiteral("CanGoNext"), song},
          {QStringLiteral("CanGoPrevious"), song},
          {QStringLiteral("CanPlay"), song},
          {QStringLiteral("CanPause"), song},
          {QStringLiteral("CanSeek"), CanSeek()}};
}

void Mpris::PublishChanges() {
  if (service_.isEmpty()) return;
  const QVariantMap now = ChangingProperties();
  QVariantMap changed;
  for (auto it = now.begin(); it != now.end(); ++it) {
    // If only PlaybackStatus went from Playing to Paused, the signal carries that single entry. A
    // key not published before reads as an invalid value and counts as changed.
    if (published_.value(it.key()) != it.value()) changed.insert(it.key(), it.value());
  }
  published_ = now;
  if (changed.isEmpty()) return;
  QDBusMessage signal = QDBusMessage::createSignal(
      QString::fromLatin1(kObjectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
      QStringLiteral("PropertiesChanged"));
  // The arguments are in the order the standard signal requires: interface, changed values, then
  // names of invalidated properties. The last list stays empty because new values are sent along.
  signal << kPlayerInterface << changed << QStringList();
  QDBusConnection::sessionBus().send(signal);
}

}  // namespace vaq::qt

#include "mpris.moc"

/*
 * Turns the files of a drag into calls on the player's window. DropTarget, as an event filter,
 * classifies the URLs on each drag event and again on the drop, and accepts only those with
 * something to open. OpenDrop then runs the dialog's own open or load handler, with the paths
 * lodged in the host beforehand as the answer to its file dialog.
 */
#include "qt/file_drop.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTimer>

#include "playlist/playlist.h"
#include "qt/qt_host.h"
#include "sequencer/song_player.h"
#include "ui/player_dialog.h"

namespace vaq::qt {

FileDrop ClassifyDrop(const QList<QUrl>& urls) {
  std::vector<std::string> songs;
  std::vector<std::string> lists;
  for (const QUrl& url : urls) {
    if (!url.isLocalFile()) continue;
    const std::string path = QFile::encodeName(url.toLocalFile()).toStdString();
    // A path ending in '/' names a folder, which is neither song nor list.
    if (path.empty() || path.back() == '/') continue;
    (playlist::IsAnyPlayListName(path) ? lists : songs).push_back(path);
  }
  FileDrop drop;
  if (!songs.empty()) {
    drop.kind = FileDrop::Kind::Songs;
    // Songs /a/1.vaq, /b/2.vaq and /a/3.vaq give /a/1.vaq and /a/3.vaq.
    const std::string dir = playlist::DirectoryPart(songs.front());
    for (std::string& song : songs) {
      if (playlist::DirectoryPart(song) == dir) drop.paths.push_back(std::move(song));
    }
  } else if (!lists.empty()) {
    drop.kind = FileDrop::Kind::PlayList;
    drop.paths.push_back(std::move(lists.front()));
  }
  return drop;
}

void OpenDrop(QtHost& host, ui::CPlayerDialog& dialog, const FileDrop& files) {
  // Tested here, not at the drop, since a box may have opened before the deferred call runs.
  if (files.kind == FileDrop::Kind::Nothing || QApplication::activeModalWidget()) return;
  host.AnswerNextFileDialog(files.paths);
  if (files.kind == FileDrop::Kind::Songs) {
    dialog.OnOpen();
    // A song that cannot be opened leaves the one before loaded, with its load error set.
    const sequencer::CSongPlayer& player = dialog.Player();
    if (player.song.loaded && player.LoadError().empty()) dialog.OnPlay();
  } else if (dialog.OnLoadPlayList()) {
    dialog.OnPlay();
  }
  // Takes the paths back, so that they cannot answer a dialog the user opens later.
  host.AnswerNextFileDialog({});
}

bool DropTarget::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // The enter and move events both derive from QDropEvent, so one cast serves both.
      auto* drag = static_cast<QDropEvent*>(event);
      if (ClassifyDrop(drag->mimeData()->urls()).kind == FileDrop::Kind::Nothing) return false;
      drag->setDropAction(Qt::CopyAction);
      drag->accept();
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      const FileDrop files = ClassifyDrop(drop->mimeData()->urls());
      if (files.kind == FileDrop::Kind::Nothing) return false;
      drop->setDropAction(Qt::CopyAction);
      drop->accept();
      // Opened once the drop has ended: a load error's box must not hold the drag's source.
      QTimer::singleShot(0, this, [this, files] { OpenDrop(host_, dialog_, files); });
      return true;
    }
    default:
      return QObject::eventFilter(watched, event);
  }
}

}  // namespace vaq::qt

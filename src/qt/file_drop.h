// Files dropped on the window (or handed over by the desktop's media controls), opened the
// way the window opens files: songs as the list of Open, one play list as Load play list.
#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

#include <string>
#include <vector>

namespace vaq::ui {
class CPlayerDialog;
}

namespace vaq::qt {

class QtHost;

struct FileDrop {
  enum class Kind { Nothing, Songs, PlayList };
  Kind kind = Kind::Nothing;
  std::vector<std::string> paths;
};

// Local files only. Any file that is not a play list is taken for a song, as on the command
// line; the songs are those in the first song's directory, since Open keeps one song
// directory. Without songs, the first play list.
FileDrop ClassifyDrop(const QList<QUrl>& urls);

// Songs: Open, answered with their paths, then Play once the first one has loaded, as when a
// song is named on the command line. A play list: Load play list, then Play. Nothing happens
// while a box or dialog of the window is open.
void OpenDrop(QtHost& host, ui::CPlayerDialog& dialog, const FileDrop& files);

// Accepts drags that carry something to open and opens the drop through the host.
class DropTarget final : public QObject {
 public:
  DropTarget(QtHost& host, ui::CPlayerDialog& dialog, QObject* parent)
      : QObject(parent), host_(host), dialog_(dialog) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QtHost& host_;
  ui::CPlayerDialog& dialog_;
};

}  // namespace vaq::qt

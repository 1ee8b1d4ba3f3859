// Draws the player's icons into PNG files, one per icon and size, in the look of 32 by 32
// 16-colour icons: shapes on a 32-unit grid in the 16 standard colours, grey shapes lit from
// the upper left. Run once after changing a picture:
//   cmake --build build --target vaq_make_icons && build/bin/vaq_make_icons res/icons
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// The 16 colours of the standard palette that the pictures use.
const QColor kBlack(0x00, 0x00, 0x00);
const QColor kOlive(0x80, 0x80, 0x00);
const QColor kTeal(0x00, 0x80, 0x80);
const QColor kSilver(0xC0, 0xC0, 0xC0);
const QColor kGrey(0x80, 0x80, 0x80);
const QColor kYellow(0xFF, 0xFF, 0x00);
const QColor kAqua(0x00, 0xFF, 0xFF);
const QColor kWhite(0xFF, 0xFF, 0xFF);
const QColor kNavy(0x00, 0x00, 0x80);

// A filled polygon whose edges facing up or left are light and the others dark, as a raised
// shape lit from the upper left.
void RaisedPolygon(QPainter& p, const QPolygonF& poly, const QColor& fill) {
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawPolygon(poly);
  const double edge = 1.5;
  for (int i = 0; i < poly.size(); ++i) {
    const QPointF a = poly[i];
    const QPointF b = poly[(i + 1) % poly.size()];
    // The outward normal of a clockwise polygon (y down) is (dy, -dx).
    const double nx = b.y() - a.y();
    const double ny = -(b.x() - a.x());
    const bool lit = (nx + ny) < 0;
    p.setPen(QPen(lit ? kWhite : kGrey, edge, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.drawLine(a, b);
  }
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(kBlack, 0.75));
  p.drawPolygon(poly);
}

QPolygonF Rect(double x0, double y0, double x1, double y1) {
  return QPolygonF({QPointF(x0, y0), QPointF(x1, y0), QPointF(x1, y1), QPointF(x0, y1)});
}

QPolygonF TriangleRight(double x0, double y0, double x1, double y1) {
  return QPolygonF({QPointF(x0, y0), QPointF(x1, (y0 + y1) / 2), QPointF(x0, y1)});
}

QPolygonF TriangleLeft(double x0, double y0, double x1, double y1) {
  return QPolygonF({QPointF(x1, y1), QPointF(x0, (y0 + y1) / 2), QPointF(x1, y0)});
}

void Play(QPainter& p, bool lit) {
  RaisedPolygon(p, TriangleRight(9, 6, 25, 26), lit ? kWhite : kSilver);
}

void Pause(QPainter& p, bool lit) {
  RaisedPolygon(p, Rect(8.5, 7, 14, 25), lit ? kWhite : kSilver);
  RaisedPolygon(p, Rect(18, 7, 23.5, 25), lit ? kWhite : kSilver);
}

void Stop(QPainter& p, bool lit) { RaisedPolygon(p, Rect(8, 8, 24, 24), lit ? kWhite : kSilver); }

void Next(QPainter& p) {
  RaisedPolygon(p, TriangleRight(4, 9, 12, 23), kSilver);
  RaisedPolygon(p, TriangleRight(12, 9, 20, 23), kSilver);
  RaisedPolygon(p, Rect(21, 9, 25, 23), kSilver);
}

void Prev(QPainter& p) {
  RaisedPolygon(p, Rect(7, 9, 11, 23), kSilver);
  RaisedPolygon(p, TriangleLeft(12, 9, 20, 23), kSilver);
  RaisedPolygon(p, TriangleLeft(20, 9, 28, 23), kSilver);
}

void Folder(QPainter& p) {
  p.setPen(QPen(kBlack, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  // The back of the folder with its tab.
  p.setBrush(kOlive);
  p.drawPolygon(QPolygonF({QPointF(3, 9), QPointF(10, 9), QPointF(12, 7), QPointF(18, 7),
                           QPointF(20, 9), QPointF(25, 9), QPointF(25, 25), QPointF(3, 25)}));
  // A sheet of paper inside.
  p.setBrush(kWhite);
  p.drawPolygon(Rect(6, 11, 23, 21));
  // The front flap, open towards the viewer.
  p.setBrush(kYellow);
  p.drawPolygon(QPolygonF({QPointF(8, 14), QPointF(30, 14), QPointF(25, 25), QPointF(3, 25)}));
}

void Application(QPainter& p) {
  // A chip on a teal board: black package, silver pins, an aqua wave across it.
  p.setPen(Qt::NoPen);
  p.setBrush(kTeal);
  p.drawRoundedRect(QRectF(1, 1, 30, 30), 3, 3);
  p.setBrush(kSilver);
  for (int i = 0; i < 5; ++i) {
    p.drawRect(QRectF(7.5 + i * 4, 3, 2, 4));
    p.drawRect(QRectF(7.5 + i * 4, 25, 2, 4));
  }
  p.setBrush(kBlack);
  p.drawRect(QRectF(5, 7, 22, 18));
  QPainterPath wave;
  for (int i = 0; i <= 40; ++i) {
    const double x = 7 + i * 0.45;
    const double y = 16 - 5 * std::sin(i * 3.14159265 / 10);
    if (i == 0)
      wave.moveTo(x, y);
    else
      wave.lineTo(x, y);
  }
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(kAqua, 2.0));
  p.drawPath(wave);
  p.setPen(QPen(kNavy, 1.0));
  p.drawLine(QPointF(7, 22.5), QPointF(25, 22.5));
}

struct Icon {
  const char* name;
  std::function<void(QPainter&)> draw;
};

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const std::string out = argc > 1 ? argv[1] : ".";
  const std::vector<Icon> icons = {
      {"play", [](QPainter& p) { Play(p, false); }},
      {"play_on", [](QPainter& p) { Play(p, true); }},
      {"pause", [](QPainter& p) { Pause(p, false); }},
      {"pause_on", [](QPainter& p) { Pause(p, true); }},
      {"stop", [](QPainter& p) { Stop(p, false); }},
      {"stop_on", [](QPainter& p) { Stop(p, true); }},
      {"open", Folder},
      {"next", Next},
      {"prev", Prev},
      {"vaqplay", Application},
  };
  for (const Icon& icon : icons) {
    for (int size : {16, 24, 32, 48, 64, 128}) {
      QImage image(size, size, QImage::Format_ARGB32);
      image.fill(Qt::transparent);
      QPainter p(&image);
      // Up to 32 pixels the pictures keep the hard edges of a 16-colour icon.
      p.setRenderHint(QPainter::Antialiasing, size > 32);
      p.scale(size / 32.0, size / 32.0);
      icon.draw(p);
      p.end();
      const std::string file = out + "/" + icon.name + "_" + std::to_string(size) + ".png";
      if (!image.save(QString::fromStdString(file))) {
        std::fprintf(stderr, "vaq_make_icons: cannot write %s\n", file.c_str());
        return 1;
      }
    }
  }
  return 0;
}

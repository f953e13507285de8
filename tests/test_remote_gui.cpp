// The main window while remote clients are connected: its title says so,
// and no control moves or changes size.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTcpSocket>
#include <QTest>
#include <map>
#include <string>

#include "app/remote_view.h"
#include "app/shell.h"
#include "net/raw_server.h"
#include "ui/main_uir.h"
#include "ui/qt/qt_host.h"
#include "ui/runtime.h"

namespace {

TEST(RemoteGui, TheTitleCountsClientsAndNoControlMoves) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "test_remote_gui";
  static char* argv[] = {name, nullptr};
  ui::QtHost host;
  ui::setHost(&host);
  ASSERT_EQ(ui::init(argc, argv), UI_OK);
  shellBindCallbacks();
  ASSERT_EQ(shellLoadPanels(), 0);
  ui::setAttr(panelMain, PANELMAIN_TIMER, ATTR_ENABLED, 0);  // no instrument to look for
  ui::setPanelTitle(panelMain, kWindowTitle);
  ui::showPanel(panelMain);
  QWidget* window = qtPanelWindow(panelMain);
  ASSERT_NE(window, nullptr);

  auto geometries = [] {
    std::map<int, QRect> g;
    for (int ctrl = 1; ctrl <= 200; ++ctrl)
      if (QWidget* w = qtCtrlWidget(panelMain, ctrl)) g[ctrl] = w->geometry();
    return g;
  };
  const auto before = geometries();
  ASSERT_FALSE(before.empty());
  const QSize clientBefore = window->findChild<QWidget*>("client")->size();

  net::RemoteEndpoint endpoint;
  endpoint.open = [] { return 1; };
  endpoint.execute = [](int, std::string_view) { return std::string(); };
  endpoint.clientsChanged = showRemoteClients;
  net::RemoteServer server(endpoint);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  testing::internal::GetCapturedStdout();

  QTcpSocket a, b;
  for (QTcpSocket* s : {&a, &b}) s->connectToHost(QHostAddress::LocalHost, server.port());
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.clientCount() == 2; }, 5000));
  EXPECT_EQ(window->windowTitle().toStdString(),
            std::string(kWindowTitle) + "   [Remote: 2 clients]");
  a.disconnectFromHost();
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.clientCount() == 1; }, 5000));
  EXPECT_EQ(window->windowTitle().toStdString(),
            std::string(kWindowTitle) + "   [Remote: 1 client]");
  QTest::qWait(50);  // let any relayout happen
  EXPECT_EQ(geometries(), before);
  EXPECT_EQ(window->findChild<QWidget*>("client")->size(), clientBefore);

  b.disconnectFromHost();
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.clientCount() == 0; }, 5000));
  EXPECT_EQ(window->windowTitle().toStdString(), kWindowTitle);
  ui::close();
  ui::reset();
  shellReset();
}

}  // namespace

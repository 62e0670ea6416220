#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName("Quillo");
    QApplication::setApplicationName("Quillo");
    QMainWindow window;
    window.setWindowTitle("Quillo");
    window.show();
    return app.exec();
}

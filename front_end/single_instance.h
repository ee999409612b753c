#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// One running instance per user. The first instance listens on a local
// socket in the user's runtime folder, named after the program's mutex name
// and the user; a later instance hands its file (maybe none) to it and ends.
class Csingle_instance : public QObject {
    Q_OBJECT
public:
    // The socket's full path.
    static QString default_name();

    explicit Csingle_instance(QString name = default_name(), QObject* parent = nullptr);
    ~Csingle_instance() override;

    // True when another instance answered and took `file` (an empty text
    // hands nothing over).
    bool hand_over(const QString& file, int timeout_ms = 5000) const;
    // Becomes the first instance; false when the name cannot be taken.
    bool listen();
    const QString& name() const { return name_; }

signals:
    // A file handed over by a later instance.
    void file_received(const QString& file);

private:
    void accept();

    QString name_;
    QLocalServer* server_ = nullptr;
};

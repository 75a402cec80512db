#pragma once

#include <QFile>
#include <QString>

#include <memory>
#include <unistd.h>

#include "tests/support/immutable_file.h"

namespace quenda::testing {

// A folder in which nothing new can be made, for as long as this lives. The
// superuser passes the permission bits, so for it the folder is made
// immutable instead; made() is false where neither works.
class NoNewFilesIn {
public:
    explicit NoNewFilesIn(const QString& folder) : folder_(folder)
    {
        if (::geteuid() == 0) {
            immutable_ = std::make_unique<ImmutableFile>(folder);
            made_ = immutable_->isSet();
            return;
        }
        mode_ = QFile::permissions(folder);
        made_ = QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    }
    ~NoNewFilesIn()
    {
        if (!immutable_)
            QFile::setPermissions(folder_, mode_);
    }
    NoNewFilesIn(const NoNewFilesIn&) = delete;
    NoNewFilesIn& operator=(const NoNewFilesIn&) = delete;

    bool made() const { return made_; }

private:
    QString folder_;
    QFileDevice::Permissions mode_;
    std::unique_ptr<ImmutableFile> immutable_;
    bool made_ = false;
};

}  // namespace quenda::testing

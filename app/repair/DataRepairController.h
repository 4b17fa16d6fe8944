#pragma once

#include <QObject>

namespace ovk {

// The file-repair page's controller. Only its life cycle exists so far: the
// program creates it and publishes it, and the page binds to it later.
class DataRepairController : public QObject {
    Q_OBJECT

public:
    explicit DataRepairController(QObject* parent = nullptr);
    ~DataRepairController() override;
};

} // namespace ovk

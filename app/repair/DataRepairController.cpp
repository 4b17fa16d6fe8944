#include "app/repair/DataRepairController.h"

namespace ovk {

DataRepairController::DataRepairController(QObject* parent)
    : QObject(parent)
{
}

DataRepairController::~DataRepairController() = default;

} // namespace ovk

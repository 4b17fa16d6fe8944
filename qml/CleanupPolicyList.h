#pragma once

#include <QtQml/qqmlregistration.h>

#include "app/cleanup/CleanupPolicyModel.h"

// The policy rows of a controller that hands over no policy model of its own
// (a stand-in or an older controller): the panel sets `groups` from the
// controller's `cleanupPolicies`.
class CleanupPolicyList : public ovk::CleanupPolicyModel {
    Q_OBJECT
    QML_ELEMENT

public:
    using ovk::CleanupPolicyModel::CleanupPolicyModel;
};

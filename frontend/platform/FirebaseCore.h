#pragma once

#include <QCoroTask>
#include <QString>

// The deployment's Firebase project, six values.
struct FirebaseOptions
{
    QString apiKey;
    QString appId;
    QString messagingSenderId;
    QString projectId;
    QString storageBucket;
    QString bundleId;
};

class FirebaseCore
{
public:
    virtual ~FirebaseCore() = default;
    // Fails with a PlatformException naming the reason when the native SDK is missing or refuses.
    virtual QCoro::Task<void> initializeApp(FirebaseOptions options) = 0;
    virtual bool isInitialized() const = 0;
};

// Desktop platforms without the native SDK: initialisation checks the configuration, then reports
// that the SDK is not available here.
class UnavailableFirebaseCore : public FirebaseCore
{
public:
    QCoro::Task<void> initializeApp(FirebaseOptions options) override;
    bool isInitialized() const override { return false; }
};

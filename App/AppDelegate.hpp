#pragma once

#include "OrvantaLib/Classes/Public/ORVAppDelegate.hpp"

// The application's delegate: shows a MainViewController.
class AppDelegate : public ORVAppDelegate {
  public:
    bool applicationDidFinishLaunchingWithOptions(const orv::Json& launchOptions) override;
};

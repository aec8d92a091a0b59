#pragma once

#include "OrvantaLib/Classes/Public/ORVViewController.hpp"

// The application's host: the framework's host without changes of its own.
class MainViewController : public ORVViewController {};

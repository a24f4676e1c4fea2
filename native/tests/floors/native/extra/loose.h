// A folder without a floor rule.
#pragma once

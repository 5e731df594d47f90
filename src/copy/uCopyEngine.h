#pragma once
// The copy run, without any window.

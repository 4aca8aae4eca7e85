-- @params: [{"id":"rate","name":"Rate (Hz)","param_type":{"type":"Float","config":{"default":4,"min":1,"max":20,"step":0.5}},"automatable":true}]
-- Adjustable strobe flash

-- The defaults while the slot holds no values; its values replace them on every frame.
param_rate = param_rate or 4

function render()
  local on = fmod(time * param_rate, 1) < 0.3
  local value = on and 1 or 0
  for i = 0, led_count - 1 do
    set_led_rgb(i, value, value, value)
  end
end

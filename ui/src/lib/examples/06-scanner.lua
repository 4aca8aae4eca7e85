-- @params: [{"id":"speed","name":"Speed","param_type":{"type":"Float","config":{"default":1,"min":0.1,"max":5,"step":0.1}},"automatable":true},{"id":"size","name":"Size","param_type":{"type":"Float","config":{"default":4,"min":1,"max":20,"step":0.5}},"automatable":true}]
-- A red light sweeping back and forth

-- The defaults while the slot holds no values; its values replace them on every frame.
param_speed = param_speed or 1
param_size = param_size or 4

function render()
  local centre = (0.5 - 0.5 * cos(time * param_speed * pi)) * max(0, led_count - 1)
  for i = 0, led_count - 1 do
    local value = clamp(1 - abs(i - centre) / param_size, 0, 1)
    set_led_rgb(i, value, 0, 0)
  end
end

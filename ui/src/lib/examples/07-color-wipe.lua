-- @params: [{"id":"speed","name":"Speed","param_type":{"type":"Float","config":{"default":1,"min":0.2,"max":4,"step":0.1}},"automatable":true}]
-- Sequential colour fill and clear

-- The defaults while the slot holds no values; its values replace them on every frame.
param_speed = param_speed or 1

function render()
  local cycles = time * param_speed * 0.5
  local cycle = floor(cycles)
  local phase = cycles - cycle
  local hue = fmod(cycle * 67, 360)
  for i = 0, led_count - 1 do
    local lit
    if phase < 0.5 then
      lit = i <= phase * 2 * led_count
    else
      lit = i > (phase - 0.5) * 2 * led_count
    end
    if lit then set_led_hsv(i, hue, 1, 1) else set_led_rgb(i, 0, 0, 0) end
  end
end
